// Validators on OpenSSL's X509_STORE / X509_verify_cert.
#include "vexvalidator.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkryfactory.h"
#include "vexkryopensslimpl.h"
#include "vexvalsigalgs.h"
#include "vexvalstatus.h"

VEXValidator::~VEXValidator() = default;

VEXValDecoded::~VEXValDecoded() { X509_free(certificate); }

int VEXValidator::validate(const VEXBuffer& certificateDer, const std::vector<VEXBuffer>* chain,
                           VEXValDecoded&) {
  return validate(certificateDer, chain);
}

VEXValidator* VEXValidator::extendedBy(const VEXVALMethod&, const VEXBuffer&) { return nullptr; }

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct CtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct CrlStackFree {
  void operator()(STACK_OF(X509_CRL) * s) const { sk_X509_CRL_pop_free(s, X509_CRL_free); }
};
struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
// A stack of certificates someone else holds the references of.
struct BorrowedStackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
using StackPtr = std::unique_ptr<STACK_OF(X509), StackFree>;
using BorrowedStackPtr = std::unique_ptr<STACK_OF(X509), BorrowedStackFree>;
using CrlStackPtr = std::unique_ptr<STACK_OF(X509_CRL), CrlStackFree>;

// The decoded chain certificates of a validator and of every validator
// extended from it, one reference each, appended only; each validator's
// stack borrows its own selection. Sharing them, an extension touches no
// certificate it does not add: their reference counts and names lie all
// over the heap, and walking ten thousand of them costs more than the rest
// of an insertion.
class ChainCertificates {
 public:
  // Keeps x (decoded for a validator's chain certificates).
  bool keep(X509Ptr x) {
    std::lock_guard<std::mutex> g(mutex_);
    if (indexed_ && !indexSubject(x.get())) return false;
    owned_.push_back(std::move(x));
    return true;
  }
  // True when x's subject is not the subject of any certificate kept (as
  // X509_NAME_cmp judges names: the hash is of the same canonical form, so
  // a collision can only make this answer false wrongly, never true); then
  // x is kept. The index is made at the first call.
  bool keepIfSubjectNew(X509Ptr x, OSSL_LIB_CTX* ctx, const char* propq) {
    std::lock_guard<std::mutex> g(mutex_);
    ctx_ = ctx;
    propq_ = propq != nullptr ? propq : "";
    if (!indexed_) {
      for (const X509Ptr& k : owned_)
        if (!indexSubject(k.get())) return false;
      indexed_ = true;
    }
    unsigned long hash = 0;
    if (!subjectHash(x.get(), hash) || subjects_.count(hash) != 0) return false;
    subjects_.insert(hash);
    owned_.push_back(std::move(x));
    return true;
  }

 private:
  bool subjectHash(X509* x, unsigned long& hash) const {
    int ok = 0;
    hash = X509_NAME_hash_ex(X509_get_subject_name(x), ctx_, propq_.empty() ? nullptr : propq_.c_str(), &ok);
    return ok == 1;
  }
  bool indexSubject(X509* x) {
    unsigned long hash = 0;
    if (!subjectHash(x, hash)) return false;
    subjects_.insert(hash);
    return true;
  }

  std::mutex mutex_;
  std::vector<X509Ptr> owned_;
  bool indexed_ = false;
  std::unordered_set<unsigned long> subjects_;
  OSSL_LIB_CTX* ctx_ = nullptr;
  std::string propq_;
};

// Certificates this validator decoded, by their exact DER. Decoding goes
// through OpenSSL's provider decoders for the public key and costs about as
// much as checking a signature, while callers validate the same end-entity
// and chain certificates again and again. A decoding depends on nothing but
// the bytes and the library context (fixed per validator), so a kept one
// gives the verifier exactly what a new one would: no verdict is kept, only
// the parse. Each kept certificate has its extension cache filled before
// it is shared (see decodeSharedCert). The cache ends with the validator,
// that is with every trust or store change; past kMax entries it starts
// over, so a caller validating ever new certificates holds no more than
// that many.
class DecodedCache {
 public:
  static constexpr size_t kMax = 256;

  // A new reference to the certificate kept for der, or null.
  X509Ptr find(const VEXBuffer& der) const {
    std::shared_lock<std::shared_mutex> g(mutex_);
    auto it = map_.find(key(der));
    if (it == map_.end() || X509_up_ref(it->second.get()) != 1) return nullptr;
    return X509Ptr(it->second.get());
  }
  // Keeps a reference to x (decoded from der, its extensions cached).
  void keep(const VEXBuffer& der, X509* x) {
    if (X509_up_ref(x) != 1) return;
    X509Ptr held(x);
    std::unique_lock<std::shared_mutex> g(mutex_);
    if (map_.size() >= kMax) map_.clear();  // references handed out stay good
    map_.try_emplace(std::string(key(der)), std::move(held));
  }

 private:
  static std::string_view key(const VEXBuffer& der) {
    return {reinterpret_cast<const char*>(der.data()), der.length()};
  }
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
  };
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, X509Ptr, Hash, std::equal_to<>> map_;
};

class StoreValidator;

// What one verification asks of the sources that answer by name; hung on
// the verification context, where OpenSSL's CRL look-up finds it.
struct LiveCall {
  const StoreValidator* self;
  long failure = 0;  // the first source failure's error, 0 when none
  std::string failureText;
};

int liveCallIndex() {
  static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

STACK_OF(X509_CRL) * lookupLiveCrls(const X509_STORE_CTX* ctx, const X509_NAME* issuer);

class StoreValidator : public VEXValidator {
 public:
  explicit StoreValidator(const VEXVALMethod& m)
      : kind_(m.kind()), trust_(m.trustSources()), certs_(m.certSources()), crlSources_(m.crlSources()) {
    if (m.factory() && m.factory()->isAttached()) {
      try {
        libctx_ = m.factory()->softwareImpl().context();
      } catch (const VEXException&) {
        // A factory without a software provider: OpenSSL's default context.
      }
    }
    if (kind_ == VEXVALMethod::Kind::PKIX) {
      const auto& p = static_cast<const VEXVALMethod::PKIX&>(m);
      if (p.initialExplicitPolicy) policyFlags_ |= X509_V_FLAG_EXPLICIT_POLICY;
      if (p.initialPolicyMappingInhibit) policyFlags_ |= X509_V_FLAG_INHIBIT_MAP;
      if (p.initialAnyPolicyInhibit) policyFlags_ |= X509_V_FLAG_INHIBIT_ANY;
      if (policyFlags_ != 0) policyFlags_ |= X509_V_FLAG_POLICY_CHECK;
    }
  }

  int validate(const VEXBuffer& der, const std::vector<VEXBuffer>* chain) override {
    VEXValDecoded own;
    return validate(der, chain, own);
  }

  int validate(const VEXBuffer& der, const std::vector<VEXBuffer>* chain, VEXValDecoded& decoded) override {
    std::string text;
    int status = run(der, chain, decoded, text);
    std::lock_guard<std::mutex> g(textMutex_);
    text_ = std::move(text);
    return status;
  }

  std::string getErrorText() const override {
    std::lock_guard<std::mutex> g(textMutex_);
    return text_;
  }

  VEXValidator* extendedBy(const VEXVALMethod& method, const VEXBuffer& certificateDer) override {
    if (method.kind() != kind_) return nullptr;
    std::call_once(loaded_, [this] { load(); });
    if (!liveSources_.empty()) return nullptr;
    auto next = std::make_unique<StoreValidator>(method);
    if (next->ctx() != ctx() || std::string_view(next->propq() ? next->propq() : "") !=
                                    std::string_view(propq() ? propq() : ""))
      return nullptr;
    // Mostly the certificate that was just validated before it was stored:
    // its decoding is kept.
    X509Ptr decoded = decodeKept(certificateDer);
    if (!decoded) return nullptr;
    X509* added = decoded.get();
    // OpenSSL takes the first chain certificate that issued the one in
    // hand (the first valid one, else the one valid longest); the CRL
    // issuer look-up filters by subject name first too. A certificate whose
    // subject no other chain certificate has is chosen or not whatever its
    // place, so appending it matches a snapshot read anew.
    if (!chainCerts_->keepIfSubjectNew(std::move(decoded), ctx(), propq())) return nullptr;
    bool adopted = false;
    std::call_once(next->loaded_, [&] { adopted = next->adopt(*this, added); });
    return adopted ? next.release() : nullptr;
  }
  VEXVALMethod::Kind kind() const override { return kind_; }

  // The CRLs OpenSSL may use for the certificate it checks, issued by
  // issuer: what the sources that answer by name give for it, then the
  // snapshot's CRLs (all of them: OpenSSL matches indirect CRLs and deltas
  // itself). A source that fails is noted on the call and gives nothing,
  // so the certificate ends without a CRL: never valid for want of one.
  // Runs inside OpenSSL's C code: nothing may be thrown out of it.
  STACK_OF(X509_CRL) * liveCrls(const X509_STORE_CTX* ctx, const X509_NAME* issuer, LiveCall& call) const noexcept {
    CrlStackPtr out(sk_X509_CRL_new_null());
    if (!out) return nullptr;
    try {
      unsigned char* raw = nullptr;
      int n = i2d_X509_NAME(issuer, &raw);
      if (n <= 0) return out.release();
      VEXBuffer name(raw, static_cast<size_t>(n));
      OPENSSL_free(raw);
      X509* current = X509_STORE_CTX_get_current_cert(ctx);
      bool forCA = current != nullptr && X509_check_ca(current) > 0;
      std::vector<VEXBuffer> ders;
      for (VEXDataSource* s : liveSources_) {
        try {
          s->getCrlsFor(name, forCA, ders);
        } catch (const VEXException& e) {
          if (call.failure == 0) {
            call.failure = e.getError();
            call.failureText = std::string(s->getInstanceName()) + ": " + e.getText();
          }
        }
      }
      for (const VEXBuffer& d : ders)
        if (X509_CRL* c = decodeCrl(d))
          if (sk_X509_CRL_push(out.get(), c) <= 0) X509_CRL_free(c);
    } catch (...) {
      if (call.failure == 0) {
        call.failure = VEXErr::VALIDATION_UNKNOWN;
        call.failureText = "CRL look-up";
      }
    }
    for (int i = 0; i < sk_X509_CRL_num(crls_.get()); ++i) {
      X509_CRL* c = sk_X509_CRL_value(crls_.get(), i);
      if (X509_CRL_up_ref(c) != 1) continue;
      if (sk_X509_CRL_push(out.get(), c) <= 0) X509_CRL_free(c);
    }
    return out.release();
  }

 private:
  OSSL_LIB_CTX* ctx() const { return libctx_ ? libctx_->get() : nullptr; }
  const char* propq() const { return libctx_ ? libctx_->propq() : nullptr; }

  X509Ptr decodeCert(const VEXBuffer& der) const {
    X509* x = X509_new_ex(ctx(), propq());
    if (!x) return nullptr;
    const unsigned char* p = der.data();
    if (d2i_X509(&x, &p, static_cast<long>(der.length())) == nullptr) return nullptr;  // frees x
    return X509Ptr(x);
  }

  // OpenSSL fills a certificate's extension cache (key identifiers, flags)
  // on first use, and two verifications starting at once on a shared
  // certificate can both fill it, one freeing what the other reads. The
  // certificates every verification shares (the snapshot's, and those kept
  // in decoded_) have it filled here, before any other thread sees them.
  X509Ptr decodeSharedCert(const VEXBuffer& der) const {
    X509Ptr x = decodeCert(der);
    if (x) X509_check_purpose(x.get(), -1, 0);
    return x;
  }

  X509_CRL* decodeCrl(const VEXBuffer& der) const {
    X509_CRL* c = X509_CRL_new_ex(ctx(), propq());
    if (!c) return nullptr;
    const unsigned char* p = der.data();
    if (d2i_X509_CRL(&c, &p, static_cast<long>(der.length())) == nullptr) return nullptr;
    return c;
  }

  // Reads every source once. Items that cannot be decoded are left out: a
  // damaged CA certificate or CRL cannot vouch for anything, and the
  // verifier then reports what it misses.
  void load() {
    VEXValSigAlgs::ensureRegistered();
    store_.reset(X509_STORE_new());
    untrusted_.reset(sk_X509_new_null());
    crls_.reset(sk_X509_CRL_new_null());
    chainCerts_ = std::make_shared<ChainCertificates>();
    if (!store_ || !untrusted_ || !crls_) throw VEXVALException(__FILE__, __LINE__, VEXErr::VALIDATION_UNKNOWN, "X509_STORE");
    std::vector<VEXBuffer> ders;
    for (VEXDataSource* s : trust_) s->getCertificates(ders);
    for (const VEXBuffer& d : ders)
      if (X509Ptr x = decodeSharedCert(d)) X509_STORE_add_cert(store_.get(), x.get());  // takes its own reference
    ders.clear();
    for (VEXDataSource* s : certs_) s->getCertificates(ders);
    for (const VEXBuffer& d : ders)
      if (X509Ptr x = decodeSharedCert(d)) {
        X509* borrowed = x.get();
        if (sk_X509_push(untrusted_.get(), borrowed) <= 0) continue;
        if (!chainCerts_->keep(std::move(x)))
          throw VEXVALException(__FILE__, __LINE__, VEXErr::VALIDATION_UNKNOWN, "chain certificates");
      }
    ders.clear();
    for (VEXDataSource* s : crlSources_) {
      if (s->answersByName()) liveSources_.push_back(s);
      else s->getCrls(ders);
    }
    for (const VEXBuffer& d : ders)
      if (X509_CRL* c = decodeCrl(d)) {
        if (sk_X509_CRL_push(crls_.get(), c) <= 0) X509_CRL_free(c);
      }
    // OpenSSL asks the look-up for each certificate whose CRL the context's
    // list (left empty then) cannot give.
    if (!liveSources_.empty()) X509_STORE_set_lookup_crls(store_.get(), lookupLiveCrls);
    setFlags();
  }

  // from's snapshot (loaded, asking no source by name) with added (kept in
  // from's chain certificates) appended to the chain certificates: the
  // anchors' store and every decoded certificate and CRL are shared, not
  // copied. False when a reference cannot be taken; this validator is then
  // of no use.
  bool adopt(const StoreValidator& from, X509* added) {
    for (VEXDataSource* s : crlSources_)
      if (s->answersByName()) return false;
    if (X509_STORE_up_ref(from.store_.get()) != 1) return false;
    store_.reset(from.store_.get());
    chainCerts_ = from.chainCerts_;
    untrusted_.reset(sk_X509_dup(from.untrusted_.get()));
    crls_.reset(sk_X509_CRL_new_null());
    if (!untrusted_ || !crls_) return false;
    for (int i = 0; i < sk_X509_CRL_num(from.crls_.get()); ++i) {
      X509_CRL* c = sk_X509_CRL_value(from.crls_.get(), i);
      if (X509_CRL_up_ref(c) != 1) return false;
      if (sk_X509_CRL_push(crls_.get(), c) <= 0) {
        X509_CRL_free(c);
        return false;
      }
    }
    if (sk_X509_push(untrusted_.get(), added) <= 0) return false;
    setFlags();
    return true;
  }

  // The verification flags for the loaded snapshot.
  void setFlags() {
    // A source asked by name promises CRLs: revocation is checked whatever
    // the snapshot holds.
    haveCrls_ = sk_X509_CRL_num(crls_.get()) > 0 || !liveSources_.empty();
    // Revocation is checked whenever there are CRLs to check against; then
    // a certificate whose issuer has no usable CRL fails. PKIX checks every
    // certificate of the path, takes delta CRLs, and accepts CRLs signed by
    // another key of the issuer or by an indirect CRL issuer, with the scope
    // their distribution points and reasons give them.
    flags_ = policyFlags_;
    if (haveCrls_) {
      flags_ |= X509_V_FLAG_CRL_CHECK;
      if (kind_ == VEXVALMethod::Kind::PKIX)
        flags_ |= X509_V_FLAG_CRL_CHECK_ALL | X509_V_FLAG_EXTENDED_CRL_SUPPORT | X509_V_FLAG_USE_DELTAS;
    }
  }

  // der decoded: the certificate kept from an earlier validation, else a
  // new decoding, then kept. Null when der does not decode.
  X509Ptr decodeKept(const VEXBuffer& der) const {
    if (X509Ptr kept = decoded_.find(der)) return kept;
    X509Ptr x = decodeSharedCert(der);
    if (x) decoded_.keep(der, x.get());
    return x;
  }

  // The certificate to verify: the one decoded before in this library
  // context, else a new decoding, which is left in decoded for the next
  // validator when decoded is empty.
  X509Ptr certificateFor(const VEXBuffer& der, VEXValDecoded& decoded) const {
    if (decoded.certificate != nullptr && decoded.context == ctx()) {
      if (X509_up_ref(decoded.certificate) != 1) return nullptr;
      // Kept here too: an extension by the certificate validated just now
      // (an insertion's) finds it.
      if (!decoded_.find(der)) decoded_.keep(der, decoded.certificate);
      return X509Ptr(decoded.certificate);
    }
    X509Ptr cert = decodeKept(der);
    if (cert && decoded.certificate == nullptr && X509_up_ref(cert.get()) == 1) {
      decoded.certificate = cert.get();
      decoded.context = ctx();
    }
    return cert;
  }

  int run(const VEXBuffer& der, const std::vector<VEXBuffer>* chain, VEXValDecoded& decoded, std::string& text) {
    std::call_once(loaded_, [this] { load(); });
    X509Ptr cert = certificateFor(der, decoded);
    if (!cert) {
      text = "certificate cannot be decoded";
      return static_cast<int>(VEXErr::VALIDATION_ASN);
    }
    STACK_OF(X509)* untrusted = untrusted_.get();
    StackPtr extended;
    if (chain && !chain->empty()) {
      // The caller's certificates extend the chain sources for this call only.
      extended.reset(X509_chain_up_ref(untrusted_.get()));
      if (!extended) return static_cast<int>(VEXErr::VALIDATION_UNKNOWN);
      for (const VEXBuffer& d : *chain)
        if (X509Ptr x = decodeKept(d))
          if (sk_X509_push(extended.get(), x.get()) > 0) x.release();
      untrusted = extended.get();
    }
    std::unique_ptr<X509_STORE_CTX, CtxFree> vctx(X509_STORE_CTX_new_ex(ctx(), propq()));
    if (!vctx || X509_STORE_CTX_init(vctx.get(), store_.get(), cert.get(), untrusted) != 1) {
      text = "X509_STORE_CTX_init";
      return static_cast<int>(VEXErr::VALIDATION_UNKNOWN);
    }
    // The CRLs are handed to each verification as a list of candidates (as
    // `openssl verify -CRLfile` does), not filed in the store: OpenSSL then
    // matches a CRL to its signer among the path and chain certificates by
    // key identifier, also where the CRL signer is itself an anchor. The list
    // is only read during verification, so all threads share it.
    LiveCall call{this, 0, {}};
    if (!liveSources_.empty()) {
      if (X509_STORE_CTX_set_ex_data(vctx.get(), liveCallIndex(), &call) != 1) {
        text = "X509_STORE_CTX_set_ex_data";
        return static_cast<int>(VEXErr::VALIDATION_UNKNOWN);
      }
    } else if (haveCrls_) {
      X509_STORE_CTX_set0_crls(vctx.get(), crls_.get());
    }
    X509_STORE_CTX_set_flags(vctx.get(), flags_);
    int ok = X509_verify_cert(vctx.get());
    if (ok == 1) return 0;
    int err = X509_STORE_CTX_get_error(vctx.get());
    text = X509_verify_cert_error_string(err);
    text += " (depth " + std::to_string(X509_STORE_CTX_get_error_depth(vctx.get())) + ")";
    if (call.failure != 0) text += "; " + call.failureText;
    long status = VEXValStatus::fromX509Error(err);
    return static_cast<int>(status != 0 ? status : VEXErr::VALIDATION_GENERAL);
  }

  VEXVALMethod::Kind kind_;
  VEXVALMethod::SourceSet trust_, certs_, crlSources_;
  std::shared_ptr<VEXKRYLibContext> libctx_;
  unsigned long policyFlags_ = 0;

  std::once_flag loaded_;
  std::unique_ptr<X509_STORE, StoreFree> store_;
  // The chain certificates, in source order; their references are held
  // by chainCerts_ (shared with the validators extended from this one or
  // that this one was extended from).
  std::shared_ptr<ChainCertificates> chainCerts_;
  BorrowedStackPtr untrusted_;
  CrlStackPtr crls_;
  std::vector<VEXDataSource*> liveSources_;
  bool haveCrls_ = false;
  unsigned long flags_ = 0;

  mutable DecodedCache decoded_;

  mutable std::mutex textMutex_;
  std::string text_;
};

STACK_OF(X509_CRL) * lookupLiveCrls(const X509_STORE_CTX* ctx, const X509_NAME* issuer) {
  auto* call = static_cast<LiveCall*>(X509_STORE_CTX_get_ex_data(ctx, liveCallIndex()));
  if (call == nullptr) return nullptr;
  return call->self->liveCrls(ctx, issuer, *call);
}

}  // namespace

VEXValidator* VEXValidator::create(const VEXVALMethod& method) { return new StoreValidator(method); }
