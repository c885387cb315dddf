/*
 * Opens and creates PKCS#12 stores in files or strings, puts the read-only view around an opened
 * store, and tells which database type a store has. The two functions that return a code refuse an
 * empty password, then create the store and give it the caller's algorithm factory.
 */
#include "vexkmp12keydb.h"

#include "vexkm.h"
#include "vexp12bags.h"
#include "vexutility_p12.h"

VEXDataStore* KMCMS_OpenP12File(const VEXPasswordEncryptor& password, const VEXString& path, bool readOnly,
                                bool fips) {
  return VEXUtilityP12::openFile(password, path, readOnly, fips);
}

// The caller owns the returned store, which holds the implementation made here.
VEXDataStore* KMCMS_CreateP12File(const VEXPasswordEncryptor& password, const VEXString& path, bool fips) {
  VEXBuffer pw = password.getPassword();
  return new VEXP12DataStore(std::make_unique<VEXP12DataStoreImpl>(path, pw, false, true, fips));
}

VEXP12DataStore* KMCMS_CreatePendingP12File(const VEXPasswordEncryptor& password, const VEXString& path,
                                            bool fips) {
  VEXBuffer pw = password.getPassword();
  return new VEXP12DataStore(VEXP12DataStoreImpl::createPending(path, pw, fips));
}

VEXDataStore* KMCMS_OpenDataStoreString(const VEXPasswordEncryptor& password, VEXString& data, bool readOnly,
                                        bool fips) {
  return VEXUtility::openDataStoreString(password, data, readOnly, fips);
}

int KMCMS_CreateP12Store(const VEXPasswordEncryptor& password, const VEXString& fullPath, bool fips,
                         const VEXDataStore::AlgorithmFactoryPtr& factory, std::unique_ptr<VEXDataStore>& out) {
  // Refused before anything is created, so out keeps what it had.
  if (password.getLength() == 0) return VEXKM_ERR_NULL_PARAMETER;
  out.reset(KMCMS_CreateP12File(password, fullPath, fips));
  out->setAlgorithmFactory(factory);
  return 0;
}

int KMCMS_CreateP12DataStore(const VEXPasswordEncryptor& password, VEXString& data, bool fips,
                             const VEXDataStore::AlgorithmFactoryPtr& factory, std::unique_ptr<VEXDataStore>& out) {
  if (password.getLength() == 0) return VEXKM_ERR_NULL_PARAMETER;
  // Cleared only after the password check, so a refused call leaves the caller's data as it was.
  // The store is then opened, writable, on an empty string.
  data.clear();
  out.reset(KMCMS_OpenDataStoreString(password, data, false, fips));
  out->setAlgorithmFactory(factory);
  return 0;
}

void KMCMS_WrapReadOnlyP12(std::unique_ptr<VEXDataStore>& store) {
  // A null pointer, another kind of store or a writable one is left as it is; the view's
  // constructor would throw for the writable one.
  if (dynamic_cast<VEXP12DataStore*>(store.get()) == nullptr || !store->isReadOnly()) return;
  VEXDataStore::AlgorithmFactoryPtr factory = store->getAlgorithmFactory();
  // From here shared owns the store. If building the view throws, the store is let go and the
  // caller's pointer stays null.
  VEXSharedPtr<VEXDataStore> shared(store.release());
  auto* view = new VEXDataStore_nodupCerts(shared);
  store.reset(view);
  view->setAlgorithmFactory(factory);
}

// Looks for the implementation behind each form a store can take: the PKCS#12 store, the read-only
// view around it, or the bare implementation. A scheme other than STANDARD counts as the FIPS
// type; null or another kind of store gives 0.
int KMCMS_GetP12KeystoreType(const VEXDataStore* store) {
  const VEXP12DataStoreImpl* impl = nullptr;
  if (auto* p12 = dynamic_cast<const VEXP12DataStore*>(store))
    return p12->getProtectionScheme() == VEXP12Scheme::STANDARD ? VEXKM_DBTYPE_PKCS12 : VEXKM_DBTYPE_PKCS12_FIPS;
  if (auto* view = dynamic_cast<const VEXDataStore_nodupCerts*>(store)) impl = &view->impl();
  if (impl == nullptr) impl = dynamic_cast<const VEXP12DataStoreImpl*>(store);
  if (impl == nullptr) return 0;
  return impl->getProtectionScheme() == VEXP12Scheme::STANDARD ? VEXKM_DBTYPE_PKCS12 : VEXKM_DBTYPE_PKCS12_FIPS;
}
