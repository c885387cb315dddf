// The default-CA insertion on an open key store: a TrustCAStore over the
// data-store interface, and the back end of VEXKM_StoreCATrust.
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vexdatastoreif.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_keydb.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkmtrustca.h"
#include "vexstoreitem.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_trustca_store";

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// DER of a length and tag header for a SEQUENCE of n content bytes.
void appendSequenceHeader(VEXBuffer& out, size_t n) {
  out.append(uint8_t{0x30});
  if (n < 0x80) {
    out.append(static_cast<uint8_t>(n));
    return;
  }
  uint8_t len[sizeof(size_t)];
  size_t k = 0;
  for (size_t v = n; v != 0; v >>= 8) len[k++] = static_cast<uint8_t>(v & 0xFF);
  out.append(static_cast<uint8_t>(0x80 | k));
  while (k > 0) out.append(len[--k]);
}

template <class T, class Encode>
VEXBuffer encode(const T* object, Encode i2d) {
  unsigned char* der = nullptr;
  int n = i2d(object, &der);
  if (n <= 0) return VEXBuffer();
  VEXBuffer out(der, static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

// The certificate item a default CA becomes: the DER, the label, the trusted
// flag, and the name index values (subject name DER; issuer name and serial
// number as an IssuerAndSerialNumber SEQUENCE), by which chains find it.
VEXCertItem makeTrustedCertItem(const char* label, const unsigned char* der, size_t derLength) {
  VEXCertItem item(VEXBuffer(der, derLength), VEXString(label), VEXStoreItem::kTrusted);
  if (derLength > static_cast<size_t>(LONG_MAX)) return item;
  const unsigned char* p = der;
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(derLength)));
  if (!cert) return item;  // the store decides about bytes it cannot index
  VEXStoreItemIndex& ix = item.getIndex();
  ix.subject = encode(X509_get_subject_name(cert.get()), i2d_X509_NAME);
  VEXBuffer issuer = encode(X509_get_issuer_name(cert.get()), i2d_X509_NAME);
  VEXBuffer serial = encode(X509_get0_serialNumber(cert.get()), i2d_ASN1_INTEGER);
  if (!issuer.empty() && !serial.empty()) {
    VEXBuffer seq;
    appendSequenceHeader(seq, issuer.length() + serial.length());
    seq.append(issuer.data(), issuer.length());
    seq.append(serial.data(), serial.length());
    ix.issuerSerial = seq;
  }
  return item;
}

class DataStoreTrustCA final : public TrustCAStore {
 public:
  explicit DataStoreTrustCA(VEXDataStore& store) : store_(store) {}

  void insertTrustedCert(const char* label, const unsigned char* der, size_t derLength) override {
    VEXCertItem item = makeTrustedCertItem(label, der, derLength);
    if (!store_.insertItem(item))
      throw VEXDBException(kSrc, __LINE__, VEXErr::DB_GENERAL, "certificate not stored");
  }

  std::optional<std::vector<unsigned char>> certificateByLabel(const char* label) override {
    VEXBuffer key(label, std::strlen(label));
    std::unique_ptr<VEXCertItem> item(store_.getItem(VEXDataStore::CERT_INDEX_LABEL, key));
    if (!item) return std::nullopt;
    const VEXBuffer& der = item->getCertificateDER();
    return std::vector<unsigned char>(der.data(), der.data() + der.length());
  }

 private:
  VEXDataStore& store_;
};

// The clock of the validity test; empty: the system clock.
std::function<time_t()>& trustCAClock() {
  static std::function<time_t()> clock;
  return clock;
}
}  // namespace

void vexkm::setTrustCAClockForTesting(std::function<time_t()> now) { trustCAClock() = std::move(now); }

int KMCMS_InsertDefaultTrustCACert(VEXDataStore& store, int setNumber) {
  DataStoreTrustCA adapter(store);
  TrustCAOptions options;
  options.now = trustCAClock();
  int rc = KMCMS_InsertDefaultTrustCACert(adapter, setNumber, options);
  // A store that holds changes until told makes the set durable in one go.
  if (rc == 0)
    rc = vexkm::guard([&] {
      store.flush();
      return 0;
    });
  return rc;
}

int KMCMS_StoreCATrust(VEXKM_DB_HANDLE handle, int setNumber) {
  VEXKM_TRACE_FUNCTION("KMCMS_StoreCATrust()");
  if (setNumber >= 3) return VEXKM_ERR_PARAMETER;
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int rc = DBList_getOpenDBEntry(handle, entry);
    if (rc != 0) return rc;
    return KMCMS_InsertDefaultTrustCACert(*entry->dataStore(), setNumber);
  });
}
