// What the key-database functions (creation, opening, keystore type) need of
// the PKCS#12 stores, in a few calls: the PKCS#12 form of each path.
#pragma once
#include <memory>

#include "vexdatastoreif.h"
#include "vexkmnodupstore.h"
#include "vexkmp12store.h"
#include "vexpasswordencryptor.h"
#include "vexstring.h"

// The PKCS#12 file at path as a new VEXP12DataStore (owned by the caller);
// null when the file is no PKCS#12 PFX. Raises VEXErr::DB_NOT_EXIST missing,
// VEXErr::DB_INVALID_PASSWORD wrong password, VEXErr::DB_INVALID_FILE_TYPE or
// VEXErr::DB_CORRUPT damaged.
VEXDataStore* KMCMS_OpenP12File(const VEXPasswordEncryptor& password, const VEXString& path, bool readOnly,
                                bool fips);
// Creates a new, empty PKCS#12 file (VEXErr::DB_ALREADY_EXISTS when it
// exists, VEXErr::INVALID_ARGUMENT for an empty password; nothing is made
// then).
VEXDataStore* KMCMS_CreateP12File(const VEXPasswordEncryptor& password, const VEXString& path, bool fips);
// A store for a new PKCS#12 file that writes nothing before its
// finishCreate(): whatever is added first reaches the disk as one complete
// first version (VEXErr::DB_ALREADY_EXISTS when the file exists, VEXErr::INVALID_ARGUMENT for an empty password).
VEXP12DataStore* KMCMS_CreatePendingP12File(const VEXPasswordEncryptor& password, const VEXString& path,
                                            bool fips);
// A store over database bytes held in data, which must outlive the store: an
// empty string starts an empty database (written into the string at once
// unless read-only), otherwise the bytes are read. Null when data holds
// something that is not a PKCS#12 PFX; VEXErr::DB_INVALID_PASSWORD for a
// wrong password.
VEXDataStore* KMCMS_OpenDataStoreString(const VEXPasswordEncryptor& password, VEXString& data, bool readOnly,
                                        bool fips);

// The PKCS#12 creation step of a key database: VEXKM_ERR_NULL_PARAMETER for
// an empty password, before anything is made; otherwise 0 with the new
// store in out (given the factory). Other failures are thrown.
int KMCMS_CreateP12Store(const VEXPasswordEncryptor& password, const VEXString& fullPath, bool fips,
                         const VEXDataStore::AlgorithmFactoryPtr& factory, std::unique_ptr<VEXDataStore>& out);
// The same for an in-memory database over data.
int KMCMS_CreateP12DataStore(const VEXPasswordEncryptor& password, VEXString& data, bool fips,
                             const VEXDataStore::AlgorithmFactoryPtr& factory, std::unique_ptr<VEXDataStore>& out);
// After an open: a read-only VEXP12DataStore is replaced by the
// de-duplicating view over it (which then owns it); any other store, and a
// writable one, stays as it is.
// What the view's construction throws passes out, and store is then empty.
void KMCMS_WrapReadOnlyP12(std::unique_ptr<VEXDataStore>& store);
// Keystore type of a PKCS#12 store or of its read-only view:
// VEXKM_DBTYPE_PKCS12 ordinary, VEXKM_DBTYPE_PKCS12_FIPS FIPS form; 0 when
// the store is neither (decided by the store's class).
int KMCMS_GetP12KeystoreType(const VEXDataStore* store);
