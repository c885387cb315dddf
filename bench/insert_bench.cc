// Filling a native key database item by item and by import, at sizes where
// a cost per item that grows with the database shows: one more certificate
// inserted (VEXKM_InsertKey, validated against the database) into a database
// that already holds n certificates of the same CA, and the import of a
// PKCS#12 file with n certificates into an empty database. The counter
// per_item is the time of one item; flat figures across n are the goal.
//
// The databases of n items are filled by importing a PKCS#12 file of their
// certificates (no per-item validation), made here with OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vexkm.h"

namespace {
constexpr const char* kPass = "bench-Pw1";

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

void addExt(X509* x, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (e != nullptr) X509_add_ext(x, e, -1);
  X509_EXTENSION_free(e);
}

// A CA (issuer null: self-signed) or an end-entity certificate of issuer.
CertPtr makeCert(const std::string& cn, long serial, EVP_PKEY* pub, X509* issuer, EVP_PKEY* issuerKey) {
  CertPtr x(X509_new());
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400L * 365);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(x.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(x.get(), pub);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x.get(), x.get(), nullptr, nullptr, 0);
  addExt(x.get(), &ctx, NID_basic_constraints, issuer == nullptr ? "critical,CA:TRUE" : "CA:FALSE");
  addExt(x.get(), &ctx, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) addExt(x.get(), &ctx, NID_authority_key_identifier, "keyid");
  X509_sign(x.get(), issuerKey, EVP_sha256());
  return x;
}

std::string derOf(X509* x) {
  unsigned char* der = nullptr;
  int n = i2d_X509(x, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

// One CA and as many end-entity certificates as asked for (sharing one
// public key: only names and serials matter here), made once.
class DataSet {
 public:
  static DataSet& get() {
    static DataSet set;
    return set;
  }
  const std::string& caDer() const { return caDer_; }
  // Certificate i (made on first use).
  X509* cert(size_t i) {
    while (certs_.size() <= i) {
      const size_t n = certs_.size();
      certs_.push_back(makeCert("bench cert " + std::to_string(n), 1000 + static_cast<long>(n), shared_.get(),
                                ca_.get(), caKey_.get()));
    }
    return certs_[i].get();
  }
  // A PKCS#12 file of certificates [0, n), labelled "cert-N".
  const std::string& pfx(size_t n) {
    auto it = pfx_.find(n);
    if (it != pfx_.end()) return it->second;
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    for (size_t i = 0; i < n; ++i) {
      PKCS12_SAFEBAG* bag = PKCS12_add_cert(&bags, cert(i));
      PKCS12_add_friendlyname(bag, ("cert-" + std::to_string(i)).c_str(), -1);
    }
    STACK_OF(PKCS7)* safes = nullptr;
    PKCS12_add_safe(&safes, bags, NID_aes_256_cbc, 2048, kPass);
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    PKCS12_set_mac(p12, kPass, -1, nullptr, 0, 2048, EVP_sha256());
    unsigned char* der = nullptr;
    int len = i2d_PKCS12(p12, &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(len > 0 ? len : 0));
    OPENSSL_free(der);
    PKCS12_free(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    return pfx_.emplace(n, std::move(bytes)).first->second;
  }

 private:
  DataSet() : caKey_(EVP_EC_gen("P-256")), shared_(EVP_EC_gen("P-256")) {
    ca_ = makeCert("bench CA", 1, caKey_.get(), nullptr, caKey_.get());
    caDer_ = derOf(ca_.get());
  }
  KeyPtr caKey_, shared_;
  CertPtr ca_;
  std::string caDer_;
  std::vector<CertPtr> certs_;
  std::map<size_t, std::string> pfx_;
};

std::string scratch(const std::string& name) {
  static const std::string dir = [] {
    std::string d = (std::filesystem::temp_directory_path() / "vexkm-insert-bench").string();
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir + "/" + name;
}

VEXKM_DB_HANDLE freshDatabase(const std::string& name) {
  VEXKM_RemoveKeyDb(scratch(name).c_str());
  VEXKM_DB_HANDLE h = 0;
  if (VEXKM_CreateNewKeyDb(scratch(name).c_str(), kPass, 0, &h) != 0) return 0;
  return h;
}

int importPfx(VEXKM_DB_HANDLE h, const std::string& bytes) {
  return VEXKM_ImportKeysFromPFXData(h, reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<uint32_t>(bytes.size()), kPass);
}

int insertCert(VEXKM_DB_HANDLE h, X509* x, const std::string& label) {
  const std::string der = derOf(x);
  return VEXKM_InsertKey(h, label.c_str(), static_cast<uint32_t>(der.size()),
                         reinterpret_cast<const unsigned char*>(der.data()), 0, nullptr, 0, 0);
}

// One more certificate into a database of n: each iteration inserts a new
// one (the database grows by the few iterations, a small part of n). The
// first insert, before the timing, is the one that finds no validation
// state to reuse in any design.
void BM_InsertIntoDatabaseOf(benchmark::State& state) {
  VEXKM_Init();
  const size_t n = static_cast<size_t>(state.range(0));
  DataSet& set = DataSet::get();
  VEXKM_DB_HANDLE h = freshDatabase("insert.kdb");
  const std::string& ca = set.caDer();
  if (h == 0 ||
      VEXKM_StoreCACert(h, reinterpret_cast<const unsigned char*>(ca.data()), static_cast<uint32_t>(ca.size()),
                        "bench CA") != 0 ||
      importPfx(h, set.pfx(n)) != 0) {
    state.SkipWithError("database setup failed");
    return;
  }
  size_t next = n;
  if (insertCert(h, set.cert(next), "more-" + std::to_string(next)) != 0) state.SkipWithError("insert failed");
  ++next;
  for (size_t i = 0; i < 64; ++i) set.cert(next + i);  // made outside the timing
  for (auto _ : state) {
    if (insertCert(h, set.cert(next), "more-" + std::to_string(next)) != 0) {
      state.SkipWithError("insert failed");
      break;
    }
    ++next;
  }
  state.counters["per_item"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                      benchmark::Counter::kInvert);
  VEXKM_CloseKeyDb(h);
}
BENCHMARK(BM_InsertIntoDatabaseOf)->Arg(1000)->Arg(5000)->Arg(10000)->Iterations(50)->Unit(benchmark::kMillisecond);

// A PKCS#12 file of n certificates into an empty database, in one call.
void BM_ImportPkcs12Of(benchmark::State& state) {
  VEXKM_Init();
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string& bytes = DataSet::get().pfx(n);
  for (auto _ : state) {
    state.PauseTiming();
    VEXKM_DB_HANDLE h = freshDatabase("import.kdb");
    state.ResumeTiming();
    int rc = importPfx(h, bytes);
    state.PauseTiming();
    if (rc != 0) state.SkipWithError("import failed");
    VEXKM_CloseKeyDb(h);
    state.ResumeTiming();
  }
  state.counters["per_item"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ImportPkcs12Of)->Arg(2000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace
