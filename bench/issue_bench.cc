// Issuing and revoking as a small CA. Issuing 1,000 certificates from one
// CA (P-256 and RSA-2048) through VEXKM_IssueCertSig is set against
// OpenSSL's own X509_sign over the same keys in the same run: the ratio is
// printed and kept as a counter (aim: at most 1.2), and a second one against
// X509_REQ_verify plus X509_sign, the part of the work OpenSSL alone does
// (issuing also validates the issuer's certificate). Revoking one more
// certificate into a CRL of 10,000 entries gives the time per revocation.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/support/testdir.h"
#include "vexkm.h"

namespace {

using Bytes = std::vector<unsigned char>;
// Times certificate issuing and CRL revocation through the VEXKM calls, with plain OpenSSL work as
// the yardstick. Setup builds the state both sides share: a database holding the CA under the
// label "ca", the same CA key and certificate as OpenSSL objects, and one encoded request used for
// every certificate. The issuing benchmark runs three timed loops back to back on that state,
// while the revoking one hands a prebuilt CRL to each call. Check Setup's ok before using anything
// else in it.
constexpr const char* kPassword = "Bench-pw1";

// The free function is a template argument, not a stored pointer, so the deleter has no state.
// unique_ptr does not call it for a null pointer.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Free<X509, X509_free>>;

PkeyPtr makeKey(bool ec) {
  // EVP_PKEY_Q_keygen takes the RSA size through variable arguments and reads it as size_t, so the
  // cast is needed: a plain int could be read with the wrong width.
  return PkeyPtr(ec ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                    : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
}

template <class F>
Bytes der(F encode) {
  // A null p makes the i2d call allocate the buffer itself, and this function then owns and frees
  // it. A zero or negative length gives an empty result.
  unsigned char* p = nullptr;
  int n = encode(&p);
  Bytes out(p, p + (n > 0 ? n : 0));
  OPENSSL_free(p);
  return out;
}

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context names both certificates because "hash" is computed from the subject's key and
  // "keyid" is taken from the issuer. X509_add_ext stores a copy, so ext is still freed here.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for key signed by issuerKey (self-signed CA when issuer is
// null), the way a CA program does it with OpenSSL.
X509Ptr opensslCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial, bool ca) {
  X509Ptr x(X509_new());
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -86400);
  // A CA gets 30 * 100 = 3,000 days, a leaf 30. Both start one day in the past, so they are
  // already valid when used.
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 30L * 86400 * (ca ? 100 : 1));
  X509_set_pubkey(x.get(), key);
  X509* self = issuer != nullptr ? issuer : x.get();
  if (ca) {
    addExt(x.get(), self, NID_basic_constraints, "critical,CA:TRUE");
    addExt(x.get(), self, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // The order matters. The hash needs the public key set above, and for a self-signed certificate
  // "keyid" reads the subject key identifier just added to this same certificate. Signing comes
  // last because the signature covers all these fields.
  addExt(x.get(), self, NID_subject_key_identifier, "hash");
  addExt(x.get(), self, NID_authority_key_identifier, "keyid");
  X509_sign(x.get(), issuerKey, EVP_sha256());
  return x;
}

// One database with a CA of the kind stored as "ca", and a request.
struct Setup {
  vexkmtest::TempDir dir;
  VEXKM_DB_HANDLE db = 0;
  PkeyPtr caKey, leafKey;
  X509Ptr caCert;
  Bytes request;
  bool ok = false;

  // Each failed step returns early and leaves ok false; it turns true only after the request has
  // been encoded.
  explicit Setup(bool ec) {
    if (VEXKM_Init() != 0) return;
    if (VEXKM_CreateNewKeyDbEx(dir.file("b.kdb").c_str(), kPassword, 0, VEXKM_DBTYPE_NATIVE, 0, 0, &db) != 0) return;
    caKey = makeKey(ec);
    leafKey = makeKey(ec);
    caCert = opensslCert(caKey.get(), "Bench CA", nullptr, caKey.get(), 1, true);
    Bytes cert = der([&](unsigned char** p) { return i2d_X509(caCert.get(), p); });
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(caKey.get());
    Bytes p8 = der([&](unsigned char** p) { return i2d_PKCS8_PRIV_KEY_INFO(info, p); });
    PKCS8_PRIV_KEY_INFO_free(info);
    VEXKM_EPKIItem* epki = nullptr;
    if (VEXKM_GetEPKIItemFromPrivateKey(p8.data(), static_cast<uint32_t>(p8.size()), kPassword, &epki) != 0) return;
    int rc = VEXKM_InsertKey(db, "ca", static_cast<uint32_t>(cert.size()), cert.data(), epki->derLength, epki->der, 1, 1);
    // Freed before rc is looked at, so a failed insert releases the item too.
    VEXKM_FreeEPKIItem(epki);
    if (rc != 0) return;
    X509_REQ* req = X509_REQ_new();
    X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(req), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("bench leaf"), -1, -1, 0);
    X509_REQ_set_pubkey(req, leafKey.get());
    // The request is signed with the key it carries, which is what lets X509_REQ_verify succeed in
    // the third timed loop.
    X509_REQ_sign(req, leafKey.get(), EVP_sha256());
    request = der([&](unsigned char** p) { return i2d_X509_REQ(req, p); });
    X509_REQ_free(req);
    ok = true;
  }
  ~Setup() {
    // The destructor body runs before members are destroyed, so the handle is closed while dir
    // still exists.
    if (db != 0) VEXKM_CloseKeyDb(db);
  }
  bool issue() {
    unsigned char* out = nullptr;
    uint32_t len = 0;
    int rc = VEXKM_IssueCertSig(db, request.data(), static_cast<uint32_t>(request.size()), "ca", 2, "", 30, 0,
                                nullptr, 0, &out, &len);
    // Released before the result is judged, so a thousand calls do not pile up certificates. The
    // release is therefore part of the measured time.
    VEXKM_Free(out);
    return rc == 0;
  }
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_IssueThousandAgainstX509Sign(benchmark::State& state) {
  const bool ec = state.range(0) == 1;
  Setup s(ec);
  if (!s.ok) {
    state.SkipWithError("setup failed");
    return;
  }
  constexpr int kCount = 1000;
  double ours = 0, theirs = 0, checked = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCount; ++i)
      if (!s.issue()) {
        state.SkipWithError("issue failed");
        return;
      }
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCount; ++i) {
      // Each pass builds, signs and encodes a whole certificate, so the yardstick covers more than
      // the bare signature. Serials run from 1000 to 1999.
      X509Ptr x = opensslCert(s.leafKey.get(), "bench leaf", s.caCert.get(), s.caKey.get(), 1000 + i, false);
      Bytes d = der([&](unsigned char** p) { return i2d_X509(x.get(), p); });
      benchmark::DoNotOptimize(d.data());
    }
    auto t2 = std::chrono::steady_clock::now();
    // The same with the request read and its signature checked first, as
    // issuing does (and as a CA program should).
    for (int i = 0; i < kCount; ++i) {
      // d2i_X509_REQ advances the pointer it is given, so each pass needs a fresh one at the start
      // of the request.
      const unsigned char* p = s.request.data();
      X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(s.request.size()));
      // The key is borrowed from req, so req may be freed only after opensslCert has used it. A
      // request that does not parse gives a null key, and the check below stops before verifying.
      EVP_PKEY* subjectKey = req != nullptr ? X509_REQ_get0_pubkey(req) : nullptr;
      if (subjectKey == nullptr || X509_REQ_verify(req, subjectKey) != 1) {
        X509_REQ_free(req);
        state.SkipWithError("request does not verify");
        return;
      }
      X509Ptr x = opensslCert(subjectKey, "bench leaf", s.caCert.get(), s.caKey.get(), 1000 + i, false);
      Bytes d = der([&](unsigned char** q) { return i2d_X509(x.get(), q); });
      benchmark::DoNotOptimize(d.data());
      X509_REQ_free(req);
    }
    auto t3 = std::chrono::steady_clock::now();
    ours += seconds(t0, t1);
    theirs += seconds(t1, t2);
    checked += seconds(t2, t3);
  }
  state.counters["ratio_to_verify_and_sign"] = ours / checked;
  // Seconds summed over all iterations become microseconds per certificate: 0.25 s for one
  // iteration is 0.25 * 1e6 / 1000 = 250 us.
  state.counters["issue_us"] = ours * 1e6 / (kCount * static_cast<double>(state.iterations()));
  state.counters["x509_sign_us"] = theirs * 1e6 / (kCount * static_cast<double>(state.iterations()));
  state.counters["ratio"] = ours / theirs;
  std::printf("%s: issue %.1f us, X509_sign %.1f us, ratio %.2f; with the request verified too %.1f us, ratio %.2f\n",
              ec ? "P-256" : "RSA-2048", state.counters["issue_us"].value, state.counters["x509_sign_us"].value,
              ours / theirs, checked * 1e6 / (kCount * static_cast<double>(state.iterations())), ours / checked);
}
// One iteration is enough, as it already makes 3,000 certificates. Argument 1 selects P-256 and 0
// selects RSA-2048.
BENCHMARK(BM_IssueThousandAgainstX509Sign)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// A CRL of the CA holding n entries, signed with OpenSSL.
Bytes bigCrl(const Setup& s, int n) {
  X509_CRL* crl = X509_CRL_new();
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(s.caCert.get()));
  ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
  X509_CRL_set1_lastUpdate(crl, now);
  for (int i = 0; i < n; ++i) {
    X509_REVOKED* r = X509_REVOKED_new();
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    // Serials run from 100000 to 109999, so 0x7777 (30583), the one revoked below, is not among
    // them.
    ASN1_INTEGER_set(serial, 100000 + i);
    X509_REVOKED_set_serialNumber(r, serial);
    X509_REVOKED_set_revocationDate(r, now);
    // The CRL takes ownership of r here, while the serial and the date were copied into it. That
    // is why serial is freed on each pass and now only after the loop.
    X509_CRL_add0_revoked(crl, r);
    ASN1_INTEGER_free(serial);
  }
  ASN1_TIME_free(now);
  X509_CRL_sign(crl, s.caKey.get(), EVP_sha256());
  Bytes out = der([&](unsigned char** p) { return i2d_X509_CRL(crl, p); });
  X509_CRL_free(crl);
  return out;
}

void BM_RevokeIntoCrlOf10000(benchmark::State& state) {
  Setup s(true);
  if (!s.ok) {
    state.SkipWithError("setup failed");
    return;
  }
  // Each iteration revokes into this same unchanged CRL, so the input stays at 10,000 entries
  // however many iterations run.
  const Bytes previous = bigCrl(s, 10000);
  for (auto _ : state) {
    unsigned char* out = nullptr;
    int32_t len = 0;
    int rc = VEXKM_RevokeCert(s.db, previous.data(), static_cast<uint32_t>(previous.size()), "ca", 0, nullptr, 0,
                              "0x7777", 0, 7, 0, nullptr, nullptr, 0, nullptr, 0, 0, &out, &len);
    VEXKM_Free(out);
    if (rc != 0) {
      state.SkipWithError("revoke failed");
      return;
    }
  }
}
BENCHMARK(BM_RevokeIntoCrlOf10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
