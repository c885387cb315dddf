// Exports to PKCS#12 data, key database files and certificate files.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmatomicfile.h"
#include "vexkmpemtext.h"
#include "vexkmbase64.h"
#include "vexkmpemfile.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_keydb.h"
#include "vexkmcms_transfer.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmp12keydb.h"
#include "vexkmtrace.h"
#include "vexmemory.h"
#include "vexpasswordencryptor.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_export";

// A target database opened or created for one export, closed whatever
// happens.
class OpenedTarget {
 public:
  OpenedTarget() = default;
  ~OpenedTarget() { close(); }
  OpenedTarget(const OpenedTarget&) = delete;
  OpenedTarget& operator=(const OpenedTarget&) = delete;
  VEXKM_DB_HANDLE* out() { return &handle_; }
  VEXKM_DB_HANDLE handle() const { return handle_; }
  void close() {
    if (handle_ != 0) KMCMS_CloseKeyDb(handle_);
    handle_ = 0;
  }

 private:
  VEXKM_DB_HANDLE handle_ = 0;
};

int sourceStore(VEXKM_DB_HANDLE handle, std::shared_ptr<VEXDataStore>& store) {
  VEXSharedPtr<VEXKM_DBEntry> entry;
  if (int rc = DBList_getOpenDBEntry(handle, entry)) return rc;
  store = entry->dataStoreRef();
  return store ? VEXKM_OK : VEXKM_ERR_INVALID_DB_HANDLE;
}

// The certificate's PEM text: base64 in lines of 64 between the armour lines.
VEXBuffer pemCertificate(const VEXBuffer& der) {
  std::string text;
  if (int rc = vexkm::pemOfDer("CERTIFICATE", der, text)) throw vexkm::CodeError(rc);
  return VEXBuffer(text.data(), text.size());
}
}  // namespace

int KMCMS_ExportKeysToPFXData(VEXKM_DB_HANDLE handle, unsigned char** data, uint32_t* length,
                              const char* password, const VEXKM_LabelList* labels, unsigned char fips) {
  VEXKM_TRACE_FUNCTION("KMCMS_ExportKeysToPFXData");
  if (data == nullptr || length == nullptr || password == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *data = nullptr;
  *length = 0;
  // A PKCS#12 file under the empty password protects nothing it holds.
  if (*password == '\0') return VEXKM_ERR_NULL_PARAMETER;
  std::shared_ptr<VEXDataStore> source;
  if (int rc = sourceStore(handle, source)) return rc;
  return vexkm::guard([&] {
    VEXBuffer pw(password, std::strlen(password), true);
    VEXPasswordEncryptor encryptor(pw);
    VEXString bytes;
    std::unique_ptr<VEXDataStore> target;
    if (int rc = KMCMS_CreateP12DataStore(encryptor, bytes, fips != 0, KMCMS_GetAlgorithmFactory(), target))
      return rc;
    if (int rc = KMCMS_ImportKeysDS(*target, *source, labels, nullptr, vexkm::CopyOptions{},
                                    KMCMS_GetAlgorithmFactory()))
      return rc;
    target.reset();
    const std::string& pfx = bytes.str();
    if (pfx.size() > UINT32_MAX) return int{VEXKM_ERR_MEMORY_ALLOCATE};
    auto* out = static_cast<unsigned char*>(std::malloc(pfx.size()));
    if (out == nullptr) return int{VEXKM_ERR_MEMORY_ALLOCATE};
    std::memcpy(out, pfx.data(), pfx.size());
    *data = out;
    *length = static_cast<uint32_t>(pfx.size());
    return int{VEXKM_OK};
  });
}

int KMCMS_ExportKeys(VEXKM_DB_HANDLE handle, int dbType, const char* fileName, const char* password,
                     const VEXKM_LabelList* labels, unsigned char fips) {
  VEXKM_TRACE_FUNCTION("KMCMS_ExportKeys");
  if (fileName == nullptr || password == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  std::shared_ptr<VEXDataStore> source;
  if (int rc = sourceStore(handle, source)) return rc;
  VEXString fullPath;
  if (int rc = KMCMS_GetFullPathName(fullPath, fileName)) return rc;
  const int kind = dbType == 1 || dbType == VEXKM_DBTYPE_PKCS12 ? VEXKM_DBTYPE_PKCS12 : 0;
  auto copyIn = [&](VEXDataStore& target) {
    return KMCMS_ImportKeysDS(target, *source, labels, nullptr, vexkm::CopyOptions{}, KMCMS_GetAlgorithmFactory());
  };
  OpenedTarget target;
  // A missing target is created with the exported items as its first
  // version: an export cut short leaves no database, never an empty or
  // partial one (a failed creation removes what it made).
  if (KMCMS_Access(fullPath) != 0)
    return KMCMS_CreateNewKeyDbWith(fileName, password, 0, kind, 0, fips, copyIn, target.out());
  int rc = KMCMS_OpenKeyDb(fileName, password, 1, "rw", target.out());
  if (rc != VEXKM_OK) return rc;
  VEXSharedPtr<VEXKM_DBEntry> entry;
  rc = DBList_getOpenDBEntry(target.handle(), entry);
  if (rc == VEXKM_OK) {
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    // An existing database keeps what was added before a failure.
    rc = store ? copyIn(*store) : int{VEXKM_ERR_INVALID_DB_HANDLE};
  }
  return rc;
}

int KMCMS_ExportCert(VEXKM_DB_HANDLE handle, const char* label, const char* certFileName, unsigned char format) {
  VEXKM_TRACE_FUNCTION("KMCMS_ExportCert");
  if (label == nullptr || certFileName == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  if (vexkm::traceOn(vexkm::kLevelInfo)) {
    KMTrace_InfoText(kSrc, __LINE__, std::string("label:") + label);
    KMTrace_InfoText(kSrc, __LINE__, std::string("certFileName:") + certFileName);
  }
  std::shared_ptr<VEXDataStore> store;
  if (int rc = sourceStore(handle, store)) return rc;
  return vexkm::guard([&] {
    VEXKM_TRACE_FUNCTION("KMCMS_ExportCert(VEXDataStore)");
    VEXBuffer key(label, std::strlen(label));
    VEXBuffer der;
    if (std::unique_ptr<VEXCertItem> cert{store->getItem(VEXDataStore::CERT_INDEX_LABEL, key)})
      der = cert->getCertificateDER();
    else if (std::unique_ptr<VEXKeyCertItem> pair{store->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, key)})
      der = pair->getCertItem().getCertificateDER();
    else
      return int{VEXKM_ERR_KEY_GET_BY_LABEL};
    return vexkm::writeFileAtomically(certFileName, format == 0 ? der : pemCertificate(der), vexkm::kCertFileMode);
  });
}
