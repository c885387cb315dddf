// A new certificate request made and stored through VEXKM_CreateNewCertReq
// (RSA-2048, SHA-256 with RSA) and VEXKM_CreateNewCertReqSigExt (P-256,
// ECDSA with SHA-256, the same back end with a code), against what
// `openssl req -new` does in-process: EVP_PKEY_keygen, X509_REQ_sign and the
// DER. Batches of the two alternate so that drift of the machine hits both
// alike; the counter "ratio" is vexkm time / OpenSSL time.
//
// The library does more than OpenSSL's steps: it verifies the new request,
// encrypts the private key under the database password (PBKDF2, tuned to
// 10-50 ms) and stores key and request in the native database. Key
// generation dominates for RSA; for P-256, whose key is made in well under a
// millisecond, the key encryption is most of the time.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "vexkm.h"

namespace {

constexpr const char* kPassword = "Bench-pass-1";

// A native key database in a scratch directory for the whole run.
class Database {
 public:
  Database() {
    dir_ = (std::filesystem::temp_directory_path() / ("vexkm-reqbench-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir_);
    VEXKM_Init();
    if (VEXKM_CreateNewKeyDbEx((dir_ + "/b.kdb").c_str(), kPassword, 0, VEXKM_DBTYPE_NATIVE, 0, 0, &h_) != 0)
      h_ = 0;
  }
  ~Database() {
    if (h_ != 0) VEXKM_CloseKeyDb(h_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  VEXKM_DB_HANDLE handle() const { return h_; }
  // A label not used before in this run.
  std::string nextLabel() { return "req-" + std::to_string(++count_); }

 private:
  std::string dir_;
  VEXKM_DB_HANDLE h_ = 0;
  unsigned long count_ = 0;
};

Database& db() {
  static Database d;
  return d;
}

VEXKM_DNItem subject() {
  VEXKM_DNItem d{};
  d.commonName = const_cast<char*>("www.example.com");
  d.orgName = const_cast<char*>("Example Widgets");
  d.countryName = const_cast<char*>("US");
  return d;
}

// openssl req -new, in-process: a new key, the request signed, its DER.
bool opensslRequest(bool rsa) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, rsa ? "RSA" : "EC", nullptr);
  EVP_PKEY* key = nullptr;
  bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
            (rsa ? EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) == 1
                 : EVP_PKEY_CTX_set_group_name(ctx, "P-256") == 1) &&
            EVP_PKEY_keygen(ctx, &key) == 1;
  EVP_PKEY_CTX_free(ctx);
  X509_REQ* req = ok ? X509_REQ_new() : nullptr;
  if (req != nullptr) {
    X509_NAME* n = X509_REQ_get_subject_name(req);
    const char* parts[][2] = {{"C", "US"}, {"O", "Example Widgets"}, {"CN", "www.example.com"}};
    for (auto& p : parts)
      X509_NAME_add_entry_by_txt(n, p[0], MBSTRING_ASC, reinterpret_cast<const unsigned char*>(p[1]), -1, -1, 0);
    ok = X509_REQ_set_pubkey(req, key) == 1 && X509_REQ_sign(req, key, EVP_sha256()) > 0;
    unsigned char* der = nullptr;
    ok = ok && i2d_X509_REQ(req, &der) > 0;
    OPENSSL_free(der);
  }
  X509_REQ_free(req);
  EVP_PKEY_free(key);
  return ok;
}

bool vexkmRequest(bool rsa) {
  VEXKM_DNItem d = subject();
  const std::string label = db().nextLabel();
  unsigned char* der = nullptr;
  uint32_t length = 0;
  int rc = rsa ? VEXKM_CreateNewCertReq(db().handle(), label.c_str(), 2048, &d, nullptr, &der, &length)
               : VEXKM_CreateNewCertReqSigExt(db().handle(), label.c_str(), 256, &d, 22, nullptr, 0,
                                              nullptr, &der, &length);
  VEXKM_Free(der);
  return rc == 0;
}

template <bool RSA>
void BM_Ratio_NewRequest(benchmark::State& st) {
  if (db().handle() == 0) {
    st.SkipWithError("no scratch database");
    return;
  }
  const int batch = RSA ? 3 : 10;
  double rawNs = 0, oursNs = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i)
      if (!opensslRequest(RSA)) st.SkipWithError("openssl request failed");
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i)
      if (!vexkmRequest(RSA)) st.SkipWithError("VEXKM request failed");
    auto t2 = std::chrono::steady_clock::now();
    rawNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    oursNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double n = static_cast<double>(st.iterations()) * batch;
  st.counters["openssl_ms"] = rawNs / 1e6 / n;
  st.counters["vexkm_ms"] = oursNs / 1e6 / n;
  st.counters["ratio"] = oursNs / rawNs;
}

}  // namespace

BENCHMARK(BM_Ratio_NewRequest<true>)->Name("BM_Ratio_NewRequest_RSA2048")->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_Ratio_NewRequest<false>)->Name("BM_Ratio_NewRequest_P256")->Unit(benchmark::kMillisecond)->Iterations(15);
