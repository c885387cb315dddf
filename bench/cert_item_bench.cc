// A certificate item from a typical certificate (~1.4 kB: RSA-2048 key and
// signature, a few extensions), next to what OpenSSL does for the closest
// inspection of the same bytes: d2i_X509 plus the subject name printed as
// RFC 2253 text. The ratio of the two is the cost of the item over that.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <vector>

#include "vexkm.h"

namespace {

// Builds one self-signed certificate in memory and times two ways of reading its DER bytes. The
// bytes are made once, on the first call of certificate(), and both benchmarks borrow the same
// vector, so key generation stays out of the timed loops and both throughput figures rest on one
// input size. Each iteration decodes the bytes, touches the subject text and frees the decoded
// object.
std::vector<uint8_t> makeCertificate() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* x = X509_new();
  // The field is zero-based: 2 means X.509 v3, the version that may carry extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set_int64(X509_get_serialNumber(x), 0x1234567890LL);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 365L * 86400);
  // The key has to be in place before the extensions are built, because subjectKeyIdentifier
  // "hash" is computed from it.
  X509_set_pubkey(x, key);
  X509_NAME* n = X509_get_subject_name(x);
  const char* parts[][2] = {{"C", "US"},          {"ST", "California"},
                            {"L", "San Francisco"}, {"O", "Example Widgets Incorporated"},
                            {"OU", "Engineering"},  {"CN", "www.example-widgets.example.com"}};
  for (auto& p : parts)
    X509_NAME_add_entry_by_txt(n, p[0], MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(p[1]), -1, -1, 0);
  X509_set_issuer_name(x, n);
  X509V3_CTX ctx;
  // x is both issuer and subject here, so authorityKeyIdentifier takes its key identifier from x
  // itself; subjectKeyIdentifier must therefore come earlier in the list.
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  const char* exts[][2] = {
      {"basicConstraints", "critical,CA:FALSE"},
      {"keyUsage", "critical,digitalSignature,keyEncipherment"},
      {"extendedKeyUsage", "serverAuth,clientAuth"},
      {"subjectKeyIdentifier", "hash"},
      {"authorityKeyIdentifier", "keyid"},
      {"subjectAltName",
       "DNS:www.example-widgets.example.com,DNS:example-widgets.example.com,"
       "DNS:api.example-widgets.example.com,DNS:cdn.example-widgets.example.com"},
      {"crlDistributionPoints", "URI:http://crl.example-widgets.example.com/ca.crl"},
      {"authorityInfoAccess",
       "OCSP;URI:http://ocsp.example-widgets.example.com,"
       "caIssuers;URI:http://ca.example-widgets.example.com/ca.crt"},
      {"certificatePolicies", "2.23.140.1.2.2"}};
  for (auto& e : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e[0], e[1]);
    if (ext != nullptr) {
      // X509_add_ext stores a copy, so ext is still ours to free.
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
    }
  }
  // Signed last, since the signature covers the names, key and extensions set above.
  X509_sign(x, key, EVP_sha256());
  // A null pointer makes i2d_X509 allocate the buffer, which is copied into out before
  // OPENSSL_free.
  unsigned char* d = nullptr;
  int len = i2d_X509(x, &d);
  std::vector<uint8_t> out(d, d + len);
  OPENSSL_free(d);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

const std::vector<uint8_t>& certificate() {
  static const std::vector<uint8_t> c = makeCertificate();
  return c;
}

void BM_VEXKM_ExtractCertItem(benchmark::State& state) {
  const std::vector<uint8_t>& d = certificate();
  for (auto _ : state) {
    VEXKM_CertItem* item = nullptr;
    // On failure the loop is left before item is dereferenced.
    if (VEXKM_ExtractCertItem(d.data(), static_cast<uint32_t>(d.size()), &item) != VEXKM_OK) {
      state.SkipWithError("ExtractCertItem failed");
      break;
    }
    benchmark::DoNotOptimize(item->subject->dnString);
    VEXKM_FreeCertItem(item);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
  state.counters["cert_bytes"] = static_cast<double>(d.size());
}
BENCHMARK(BM_VEXKM_ExtractCertItem);

void BM_OpenSSL_d2i_X509_PrintSubject(benchmark::State& state) {
  const std::vector<uint8_t>& d = certificate();
  BIO* bio = BIO_new(BIO_s_mem());
  for (auto _ : state) {
    // d2i_X509 advances p, so each iteration starts from a new copy of the pointer.
    const unsigned char* p = d.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(d.size()));
    X509_NAME_print_ex(bio, X509_get_subject_name(x), 0, XN_FLAG_RFC2253);
    char* text = nullptr;
    benchmark::DoNotOptimize(BIO_get_mem_data(bio, &text));
    (void)BIO_reset(bio);
    X509_free(x);
  }
  BIO_free(bio);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_OpenSSL_d2i_X509_PrintSubject);

}  // namespace
