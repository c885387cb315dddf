// Insertion of the default CA sets into a key store.
#include "vexkmtrustca.h"

#include <cstring>
#include <string>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkmtrustca_x509.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmtrustca";

time_t currentTime(const TrustCAOptions& options) {
  if (options.now) return options.now();
  time_t now = std::time(nullptr);
  if (now == static_cast<time_t>(-1))
    throw VEXASNException(kSrc, __LINE__, VEXErr::ASN_FIRST, "current time unavailable");
  return now;
}

bool withinValidity(const TrustCACertificate& cert, time_t now) {
  return cert.notBefore <= now && now <= cert.notAfter;
}

// Trace lines never change a result: a failure to write one is dropped.
void traceText(int line, const char* prefix, const char* label) noexcept {
  if (!vexkm::traceOn(vexkm::kLevelInfo)) return;
  try {
    std::string text(prefix);
    if (label != nullptr) text += label;
    KMTrace_InfoText(kSrc, line, text);
  } catch (...) {
  }
}

void dumpException(VEXException& e) noexcept {
  try {
    KMCMS_DumpException(e);
  } catch (...) {
  }
}

// True when the store already holds exactly this certificate under the label.
// A failing look-up counts as "not the same": the duplicate stays a failure.
bool sameCertificateStored(TrustCAStore& store, const char* label, const unsigned char* der,
                           size_t length) noexcept {
  try {
    std::optional<std::vector<unsigned char>> stored = store.certificateByLabel(label);
    return stored && stored->size() == length &&
           (length == 0 || std::memcmp(stored->data(), der, length) == 0);
  } catch (...) {
    return false;
  }
}

// Keeps a PKCS#12 store from writing after every row and makes sure its
// commit-on-change flag is set again whatever happens in between.
class CommitBatch {
 public:
  explicit CommitBatch(TrustCAStore& store) : store_(store), suspended_(store.suspendCommitOnChange()) {}
  CommitBatch(const CommitBatch&) = delete;
  CommitBatch& operator=(const CommitBatch&) = delete;
  // Restores the flag, committing what was inserted; the commit's failure as
  // a code (0 when nothing had been suspended).
  int finish() {
    if (!suspended_) return 0;
    suspended_ = false;
    return vexkm::guard([&] {
      store_.resumeCommitOnChange();
      return 0;
    });
  }
  ~CommitBatch() {
    if (suspended_) finish();
  }

 private:
  TrustCAStore& store_;
  bool suspended_;
};

// One certificate's insertion: a refused duplicate label counts as done when
// the store already holds this very certificate under it; any other failure
// is dumped and the label traced as invalid. The map of the number comes
// first, so a duplicate that counts as done leaves no dump behind.
class InsertRemap final : public vexkm::Remap {
 public:
  // length is read when a failure is caught: it is 0 until the certificate
  // has been decoded.
  InsertRemap(TrustCAStore& store, const char* label, const unsigned char* der, const size_t& length)
      : store_(store), label_(label), der_(der), length_(length) {}

  int companion(VEXException& e) const override {
    int rc = KMCMS_GetErrorCode(e);
    if (rc == VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL && length_ != 0 &&
        sameCertificateStored(store_, label_, der_, length_)) {
      traceText(__LINE__, "Ignoring a duplicate CA Cert", nullptr);
      rc = VEXKM_OK;
    }
    if (rc != VEXKM_OK) {
      dumpException(e);
      traceText(__LINE__, "invalid:", label_);
    }
    return rc;
  }

 private:
  TrustCAStore& store_;
  const char* label_;
  const unsigned char* der_;
  const size_t& length_;
};
}  // namespace

int KMCMS_InsertCACertToKeyDb(TrustCAStore& store, const unsigned char* der, uint32_t derLength,
                              const char* label, time_t now) {
  // The certificate's own bytes: data after the first certificate is not
  // inserted (nor compared) with it.
  const unsigned char* certDer = der;
  size_t certLength = 0;
  const InsertRemap remap(store, label, certDer, certLength);
  return vexkm::guard(remap, [&] {
    if (label == nullptr) return int{VEXKM_ERR_NULL_PARAMETER};
    TrustCACertificate cert = KMCMS_DecodeTrustCACertificate(der, derLength);
    certLength = cert.length;
    if (!withinValidity(cert, now)) {
      traceText(__LINE__, "expired:", label);
      return int{VEXKM_OK};
    }
    store.insertTrustedCert(label, certDer, certLength);
    return int{VEXKM_OK};
  });
}

int KMCMS_InsertCACertToKeyDb(TrustCAStore& store, const unsigned char* der, uint32_t derLength,
                              const char* label) {
  return vexkm::guard([&] {
    return KMCMS_InsertCACertToKeyDb(store, der, derLength, label, currentTime(TrustCAOptions{}));
  });
}

int KMCMS_InsertSomeCAs(TrustCAStore& store, int setNumber, const TrustCAOptions& options) {
  std::span<const DefaultCARow> rows;
  if (setNumber == kDefaultCASet1)
    rows = options.set1;
  else if (setNumber == kDefaultCASet2)
    rows = options.set2;
  else
    return VEXKM_ERR_PARAMETER;

  return vexkm::guard([&] {
    // One clock reading for the whole set: every row is judged at the same time.
    const time_t now = currentTime(options);
    CommitBatch batch(store);
    int rc = 0;
    for (const DefaultCARow& row : rows) {
      if (!row.present()) {
        traceText(__LINE__, "absent:", row.label);
        continue;
      }
      int r = KMCMS_InsertCACertToKeyDb(store, row.der, row.derLength, row.label, now);
      if (r != 0 && r != VEXKM_ERR_VALIDATION) {
        rc = r;
        break;
      }
    }
    int commit = batch.finish();
    return rc != 0 ? rc : commit;
  });
}

int KMCMS_InsertDefaultTrustCACert(TrustCAStore& store, int setNumber, const TrustCAOptions& options) {
  VEXKM_TRACE_FUNCTION("KMCMS_InsertDefaultTrustCACert()");
  return KMCMS_InsertSomeCAs(store, setNumber, options);
}

int KMCMS_InsertDefaultTrustCACert(TrustCAStore& store, int setNumber) {
  return KMCMS_InsertDefaultTrustCACert(store, setNumber, TrustCAOptions{});
}
