// Opened tokens in the open-database registry: a token store becomes an entry
// of kind VEXKM_DBTYPE_CRYPTO_TOKEN that owns it, and leaves with its handle.
#include "vexkmdb.h"
#include "vexkmpkcs11.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmpkcs11";
constexpr int32_t kTokenKind = VEXKM_DBTYPE_CRYPTO_TOKEN;

// What the registry did not take goes back to the caller's holder.
void handBack(std::unique_ptr<VEXSlotDataStore>& store, std::unique_ptr<VEXDataStore>& owned) {
  if (owned) store.reset(static_cast<VEXSlotDataStore*>(owned.release()));
}
}  // namespace

int KMPKCS11_RegisterTokenStore(std::unique_ptr<VEXSlotDataStore>& store,
                                VEXKM_DB_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("KMPKCS11_RegisterTokenStore");
  if (handle == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *handle = 0;
  if (!store) return VEXKM_ERR_NULL_PARAMETER;
  std::unique_ptr<VEXDataStore> owned(store.release());
  int rc;
  try {
    rc = DBList_add(kTokenKind, owned, handle, VEXSharedPtr<VEXString>());
  } catch (...) {
    handBack(store, owned);
    *handle = 0;
    throw;
  }
  if (rc != 0) {
    handBack(store, owned);
    *handle = 0;
  }
  return rc;
}

void KMPKCS11_UnregisterTokenStore(VEXKM_DB_HANDLE handle) {
  VEXKM_TRACE_FUNCTION("KMPKCS11_UnregisterTokenStore");
  DBList_deleteDBEntry(handle);
}
