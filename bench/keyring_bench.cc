// Key-ring files of 10 to 1,000 entries: reading, writing (the whole file
// replaced through a temp file and fsync) and assembling the image alone,
// writing under a new password, which re-encrypts every private key, and
// converting a key ring into a new key database and a database back into a
// key ring.
// Time per entry is reported as the "per_entry" counter; the complexity
// fit shows whether the cost grows linearly with the entries.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vexkm.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_privkey.h"
#include "vexkmkyrconvert.h"
#include "vexkmwebdb.h"
#include "vexkryutility.h"

namespace {

std::string scratchDir() {
  static std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "vexkm-keyring-bench-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) std::abort();
    static const std::string removeAtExit = t;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return t;
  }();
  return dir;
}

// Entries the size of real ones: a 600-byte certificate, a 90-byte public
// key and subject; every fourth entry with a private key.
VEXKeyRingList makeList(size_t n, bool withKeys) {
  if (VEXKM_Init() != VEXKM_OK) std::abort();
  VEXBuffer pki;
  if (withKeys) {
    auto f = KMCMS_GetAlgorithmFactory();
    VEXKRYKeyPair pair = VEXKRYUtility::generateKeyPair_ECDSA(256, nullptr, *f);
    pki = pair.privateKey.getPrivateKeyInfo();
  }
  VEXBuffer epki = withKeys ? KMCMS_EncryptPrivateKeyInfoWithPBE_DESCBC_MD2DER(pki, VEXBuffer("bench", 5))
                            : VEXBuffer();
  VEXKeyRingList list;
  list.setPassword("bench");
  const std::string cert(600, 'c'), spki(91, 'k'), subject(90, 's');
  for (size_t i = 0; i < n; ++i) {
    VEXKeyRingEntry e;
    e.setLabel(("entry " + std::to_string(i)).c_str());
    e.setField(vexkeyring::kSubject, subject.data(), subject.size());
    e.setField(vexkeyring::kPublicKey, spki.data(), spki.size());
    e.setField(vexkeyring::kCertificates, cert.data(), cert.size());
    if (withKeys && i % 4 == 0) e.setField(vexkeyring::kPrivateKey, epki);
    e.setFlags(1);
    list.entries.push_back(e);
  }
  return list;
}

void perEntry(benchmark::State& state) {
  state.SetComplexityN(state.range(0));
  state.counters["per_entry"] = benchmark::Counter(
      double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Read(benchmark::State& state) {
  VEXKeyRingList list = makeList(size_t(state.range(0)), false);
  const std::string path = scratchDir() + "/read.kyr";
  if (WebDbWrite(path.c_str(), "bench", &list) != 0) state.SkipWithError("write failed");
  for (auto _ : state) {
    VEXKeyRingList back;
    if (WebDbRead(path.c_str(), "bench", &back) != 0) state.SkipWithError("read failed");
  }
  perEntry(state);
}
BENCHMARK(BM_Read)->RangeMultiplier(10)->Range(10, 1000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

void BM_Format(benchmark::State& state) {
  VEXKeyRingList list = makeList(size_t(state.range(0)), false);
  auto f = KMCMS_GetAlgorithmFactory();
  for (auto _ : state) {
    VEXBuffer image;
    vexkeyring::format(list, "bench", *f, image);
    benchmark::DoNotOptimize(image.data());
  }
  perEntry(state);
}
BENCHMARK(BM_Format)->RangeMultiplier(10)->Range(10, 1000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

void BM_Write(benchmark::State& state) {
  VEXKeyRingList list = makeList(size_t(state.range(0)), false);
  const std::string path = scratchDir() + "/write.kyr";
  for (auto _ : state)
    if (WebDbWrite(path.c_str(), "bench", &list) != 0) state.SkipWithError("write failed");
  perEntry(state);
}
BENCHMARK(BM_Write)->RangeMultiplier(10)->Range(10, 1000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

// Every fourth entry carries a key that is decrypted and encrypted anew
// (PBKDF1 over MD2 both ways dominates, so the range stops at 100).
void BM_WriteReEncrypting(benchmark::State& state) {
  VEXKeyRingList base = makeList(size_t(state.range(0)), true);
  const std::string path = scratchDir() + "/reenc.kyr";
  for (auto _ : state) {
    state.PauseTiming();
    VEXKeyRingList list = base;
    state.ResumeTiming();
    if (WebDbWrite(path.c_str(), "another", &list) != 0) state.SkipWithError("write failed");
  }
  perEntry(state);
}
BENCHMARK(BM_WriteReEncrypting)->RangeMultiplier(10)->Range(10, 100)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// Certificate entries with real, distinct certificates (the database
// refuses two with one issuer and serial number): one EC key, serials 1..n.
VEXKeyRingList makeCertificateList(size_t n) {
  if (VEXKM_Init() != VEXKM_OK) std::abort();
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  VEXKeyRingList list;
  list.setPassword("bench");
  for (size_t i = 0; i < n; ++i) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), long(i + 1));
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
    X509_set_pubkey(x, key);
    const std::string cn = "bench " + std::to_string(i);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(X509_get_issuer_name(x), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("bench CA"), -1, -1, 0);
    X509_sign(x, key, EVP_sha256());
    unsigned char* der = nullptr;
    int len = i2d_X509(x, &der);
    X509_free(x);
    VEXKeyRingEntry e;
    e.setLabel(("entry " + std::to_string(i)).c_str());
    e.setField(vexkeyring::kCertificates, der, size_t(len));
    e.setFlags(i % 2);
    OPENSSL_free(der);
    list.entries.push_back(e);
  }
  EVP_PKEY_free(key);
  return list;
}

void removeDb(const std::string& base) {
  for (const char* ext : {".kdb", ".rdb", ".crl"}) std::filesystem::remove(base + ext);
}

// Key ring -> new database; every iteration makes the database anew (its
// password derivation is a constant part of the time per conversion).
void BM_Kyr2Kdb(benchmark::State& state) {
  VEXKeyRingList list = makeCertificateList(size_t(state.range(0)));
  const std::string ring = scratchDir() + "/conv.kyr", db = scratchDir() + "/conv";
  if (WebDbWrite(ring.c_str(), "bench", &list) != 0) state.SkipWithError("write failed");
  for (auto _ : state) {
    state.PauseTiming();
    removeDb(db);
    state.ResumeTiming();
    if (KMCMS_Kyr2Kdb(ring.c_str(), "bench", (db + ".kdb").c_str(), "Bench-db-1") != 0)
      state.SkipWithError("conversion failed");
  }
  removeDb(db);
  perEntry(state);
}
BENCHMARK(BM_Kyr2Kdb)->RangeMultiplier(10)->Range(10, 1000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// Database -> key ring.
void BM_Kdb2Kyr(benchmark::State& state) {
  VEXKeyRingList list = makeCertificateList(size_t(state.range(0)));
  const std::string ring = scratchDir() + "/back.kyr", out = scratchDir() + "/out.kyr",
                    db = scratchDir() + "/back";
  removeDb(db);
  if (WebDbWrite(ring.c_str(), "bench", &list) != 0 ||
      KMCMS_Kyr2Kdb(ring.c_str(), "bench", (db + ".kdb").c_str(), "Bench-db-1") != 0)
    state.SkipWithError("setup failed");
  for (auto _ : state)
    if (KMCMS_Kdb2Kyr((db + ".kdb").c_str(), "Bench-db-1", out.c_str(), "bench") != 0)
      state.SkipWithError("conversion failed");
  removeDb(db);
  perEntry(state);
}
BENCHMARK(BM_Kdb2Kyr)->RangeMultiplier(10)->Range(10, 1000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
