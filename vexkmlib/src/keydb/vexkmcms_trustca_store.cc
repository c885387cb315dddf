// The default-CA insertion on an open key store: a TrustCAStore over the
// data-store interface, and the back end of VEXKM_StoreCATrust.
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vexdatastoreif.h"
#include "vexkmcms_certindex.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_keydb.h"
#include "vexkmdb.h"
#include "vexkmdropvalmgr.h"
#include "vexkmguard.h"
#include "vexkmp12store.h"
#include "vexkmtrace.h"
#include "vexkmtrustca.h"
#include "vexstoreitem.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_trustca_store";

// The certificate item a default CA becomes: the DER, the label, the trusted
// flag and the name index values.
VEXCertItem makeTrustedCertItem(const char* label, const unsigned char* der, size_t derLength) {
  VEXCertItem item(VEXBuffer(der, derLength), VEXString(label), VEXStoreItem::kTrusted);
  KMCMS_SetCertItemIndex(item);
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

  // A PKCS#12 store (known by its class) writes the whole set at once.
  bool suspendCommitOnChange() override {
    p12_ = dynamic_cast<VEXP12DataStore*>(&store_);
    if (p12_ != nullptr) p12_->suspendCommitOnChange();
    return p12_ != nullptr;
  }
  void resumeCommitOnChange() override {
    if (p12_ != nullptr) p12_->resumeCommitOnChange();
  }

 private:
  VEXDataStore& store_;
  VEXP12DataStore* p12_ = nullptr;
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
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    // New trusted roots change what validates: the cached manager is a
    // snapshot of the old contents, so it goes whatever the write's result
    // (a failed set may still have stored some of its certificates).
    vexkm::DropValMgrOnExit drop{*entry};
    return KMCMS_InsertDefaultTrustCACert(*store, setNumber);
  });
}
