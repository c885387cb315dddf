// Import of a PKCS#12 file with one key and 2,000 certificates into a native
// key database, and its export again, next to OpenSSL's PKCS12_parse of the
// same bytes (what `openssl pkcs12 -in ... -nokeys` spends before it
// prints). The file is made here with OpenSSL's PKCS12_create in the
// current algorithms.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "vexkm.h"

namespace {
// Times import, export and OpenSSL's parse over one shared PKCS#12 byte string. pfx() builds that
// string on its first call and keeps it, and the three benchmarks fetch it before their loops, so
// making the certificates is not timed. The import case needs an empty database for each iteration
// and pauses the clock around creating and closing it; the export case fills one database up front
// and reads it repeatedly.
constexpr int kCertificates = 2000;
constexpr const char* kPass = "bench-Pw1";

X509* makeCert(EVP_PKEY* key, int serial) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set_int64(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 365L * 86400);
  X509_set_pubkey(x, key);
  std::string cn = "bench " + std::to_string(serial);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Issuer equals subject and the caller passes the matching key, so each certificate is
  // self-signed; the serial number keeps the names distinct.
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_sign(x, key, EVP_sha256());
  return x;
}

const std::string& pfx() {
  static const std::string bytes = [] {
    EVP_PKEY* leafKey = EVP_EC_gen("P-256");
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    X509* leaf = makeCert(leafKey, 1);
    STACK_OF(X509)* cas = sk_X509_new_null();
    // Serials 2 to 2000 give 1,999 certificates, which with the leaf make kCertificates. They
    // share one key, so only signing is repeated.
    for (int i = 2; i <= kCertificates; ++i) sk_X509_push(cas, makeCert(caKey, i));
    // Key and certificates are both encrypted with AES-256-CBC; the two 2048 values are the
    // iteration counts for encryption and for the MAC.
    PKCS12* p12 = PKCS12_create(kPass, "leaf", leafKey, leaf, cas, NID_aes_256_cbc, NID_aes_256_cbc, 2048, 2048, 0);
    unsigned char* der = nullptr;
    int n = i2d_PKCS12(p12, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    PKCS12_free(p12);
    // PKCS12_create does not take over its inputs, so they are freed here separately from p12.
    sk_X509_pop_free(cas, X509_free);
    X509_free(leaf);
    EVP_PKEY_free(leafKey);
    EVP_PKEY_free(caKey);
    return out;
  }();
  return bytes;
}

std::string scratch(const std::string& name) {
  static const std::string dir = [] {
    std::string d = (std::filesystem::temp_directory_path() / "vexkm-import-bench").string();
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir + "/" + name;
}

VEXKM_DB_HANDLE freshDatabase(const std::string& name) {
  // Clears what an earlier run left under this name. The result is ignored because there may be
  // nothing to remove.
  VEXKM_RemoveKeyDb(scratch(name).c_str());
  VEXKM_DB_HANDLE h = 0;
  // 0 stands for no handle, so a failed creation surfaces in the caller as a failed import.
  if (VEXKM_CreateNewKeyDb(scratch(name).c_str(), kPass, 0, &h) != 0) return 0;
  return h;
}

void BM_ImportPkcs12IntoNative(benchmark::State& state) {
  VEXKM_Init();
  const std::string& bytes = pfx();
  for (auto _ : state) {
    state.PauseTiming();
    VEXKM_DB_HANDLE h = freshDatabase("import.kdb");
    state.ResumeTiming();
    int rc = VEXKM_ImportKeysFromPFXData(h, reinterpret_cast<const unsigned char*>(bytes.data()),
                                         static_cast<uint32_t>(bytes.size()), kPass);
    // The clock stops before the result check and the close, leaving the import call alone in the
    // measurement.
    state.PauseTiming();
    if (rc != 0) state.SkipWithError("import failed");
    VEXKM_CloseKeyDb(h);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportPkcs12IntoNative)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportNativeToPkcs12(benchmark::State& state) {
  VEXKM_Init();
  const std::string& bytes = pfx();
  VEXKM_DB_HANDLE h = freshDatabase("export.kdb");
  VEXKM_ImportKeysFromPFXData(h, reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<uint32_t>(bytes.size()), kPass);
  for (auto _ : state) {
    unsigned char* out = nullptr;
    uint32_t length = 0;
    if (VEXKM_ExportKeysToPFXData(h, &out, &length, kPass, nullptr, 0) != 0) state.SkipWithError("export failed");
    // The exported buffer is allocated by the library on each call and goes back through
    // VEXKM_Free.
    VEXKM_Free(out);
  }
  VEXKM_CloseKeyDb(h);
}
BENCHMARK(BM_ExportNativeToPkcs12)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpensslPkcs12Parse(benchmark::State& state) {
  const std::string& bytes = pfx();
  for (auto _ : state) {
    // d2i_PKCS12 moves p forward; bytes itself stays untouched for the next iteration.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    // Starting from null makes PKCS12_parse create the stack for the certificates other than the
    // leaf.
    STACK_OF(X509)* ca = nullptr;
    if (PKCS12_parse(p12, kPass, &key, &cert, &ca) != 1) state.SkipWithError("PKCS12_parse failed");
    sk_X509_pop_free(ca, X509_free);
    X509_free(cert);
    EVP_PKEY_free(key);
    PKCS12_free(p12);
  }
}
BENCHMARK(BM_OpensslPkcs12Parse)->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace
