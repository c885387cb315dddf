// Two questions about an open store: which database kind it is, and whether
// a label is taken by a certificate, a key with certificate or a request.
#include <cstring>
#include <memory>

#include "vexcompositedatastore.h"
#include "vexdbdatastore.h"
#include "vexdbmanager.h"
#include "vexexception.h"
#include "vexkmcms_keydb.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmp12keydb.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_keydb_type";
constexpr unsigned char kNativeFipsFormat = 6;
}  // namespace

int KMCMS_GetKeystoreTypeFromDataStore(const VEXDataStore* store) {
  if (store == nullptr) return VEXKM_DBTYPE_NONE;
  // A secondary database attached behind this one does not change its kind:
  // the first child of the attach's composite is the database's own store.
  if (std::strcmp(store->getInstanceName(), "VEXCompositeDataStore") == 0)
    return KMCMS_GetKeystoreTypeFromDataStore(static_cast<const VEXCompositeDataStore*>(store)->get_child(0));
  const char* name = store->getInstanceName();
  if (std::strcmp(name, "VEXDBDataStore") == 0) {
    const VEXDBManager* manager = static_cast<const VEXDBDataStore*>(store)->getDBManager();
    bool fips = manager != nullptr && manager->getFormat() == kNativeFipsFormat;
    return fips ? VEXKM_DBTYPE_NATIVE_FIPS : VEXKM_DBTYPE_NATIVE;
  }
  // A PKCS#12 store and its read-only view, known by their class.
  if (int p12 = KMCMS_GetP12KeystoreType(store)) return p12;
  return VEXKM_DBTYPE_PKCS12;
}

int KMCMS_GetKeystoreType(VEXKM_DB_HANDLE handle) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeystoreType()");
  if (handle == 0) return VEXKM_DBTYPE_NONE;
  try {
    VEXSharedPtr<VEXKM_DBEntry> entry = DBList_getDBEntry(handle);
    if (entry.get() == nullptr) return VEXKM_DBTYPE_NONE;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    if (store == nullptr) return VEXKM_DBTYPE_NONE;
    return KMCMS_GetKeystoreTypeFromDataStore(store.get());
  } catch (VEXException& e) {
    KMCMS_DumpException(e);
  } catch (...) {
  }
  return VEXKM_DBTYPE_NONE;
}

int KMCMS_IsKeyLabelUsed(const VEXDataStore* store, const char* label) {
  if (store == nullptr || label == nullptr) return 0;
  VEXBuffer key(label, std::strlen(label));
  if (std::unique_ptr<VEXCertItem>(store->getItem(VEXDataStore::CERT_INDEX_LABEL, key))) return 1;
  if (std::unique_ptr<VEXKeyCertItem>(store->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, key))) return 1;
  if (std::unique_ptr<VEXKeyCertReqItem>(store->getItem(VEXDataStore::KEYCERTREQ_INDEX_LABEL, key))) return 1;
  return 0;
}
