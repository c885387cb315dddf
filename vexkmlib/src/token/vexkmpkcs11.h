// The token back ends of the exported token functions. Each makes its own
// module list for the one call and deletes it before returning; an opened
// token lives on only as its registered store.
#pragma once
#include <memory>

#include "vexkm.h"
#include "vexkryattachinfo.h"
#include "vexslotdatastore.h"

// Labels of every present token of the module (0), or
// VEXKM_ERR_NO_TOKEN_PRESENT and a null list.
int KMPKCS11_GetCryptoTokenLabelList(const char* moduleName, VEXKM_LabelList** labelList);

class RUVPKCS11MgrList;
// The slot manager of the first present token with the label, found through
// list (which must outlive it): 0, or the look-up's code
// (VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED when it gave no manager).
int KMPKCS11_FindSlotManager(RUVPKCS11MgrList& list, const char* moduleName,
                             const char* tokenLabel, std::unique_ptr<VEXSlotManager>& slot);

// *required = 1 when the token with the label asks for a PIN.
int KMPKCS11_IsPasswordRequiredCryptoToken(const char* moduleName, const char* tokenLabel,
                                           unsigned char* required);

// Changes the user PIN of the token;
// VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_PASSWORD_NOT_REQUIRED when the token needs no
// PIN.
int KMPKCS11_ChangeCryptoTokenPassword(const char* moduleName, const char* tokenLabel,
                                       const char* oldPassword, const char* newPassword);

// The token clean-up of VEXKM_CleanAll: open tokens end with the registry.
void KMPKCS11_CleanAll();

// ----------------------------------------------------------- opening a token

// Opens the store of the token with the label, logged in with the PIN: 0 and
// the store (owned by the caller) and its slot id, else a code. A null PIN is
// refused with VEXKM_ERR_NULL_PARAMETER before any module is loaded.
int KMPKCS11_OpenCryptoTokenStore(const char* moduleName, const char* tokenLabel,
                                  const char* password, bool readOnly,
                                  std::unique_ptr<VEXSlotDataStore>& store,
                                  unsigned long* slotId);

// Where an opened token store goes: the open-database registry (kind
// VEXKM_DBTYPE_CRYPTO_TOKEN).
class KMPKCS11_TokenRegistrar {
 public:
  virtual ~KMPKCS11_TokenRegistrar() = default;
  // Registers the store; on 0 the registrar owns it (store is left empty) and
  // *handle names it. On failure the store stays with the caller.
  virtual int add(std::unique_ptr<VEXSlotDataStore>& store, VEXKM_DB_HANDLE* handle) = 0;
  // Removes a registered store again (and ends it).
  virtual void remove(VEXKM_DB_HANDLE handle) = 0;
  // Gives a registered store the token's own algorithm factory, made from the
  // token's PKCS#11 provider description (module, slot), and keeps the
  // description with the store. Throws on failure.
  virtual void attachFactory(VEXSlotDataStore& store, const VEXKRYAttachInfo::PKCS11& info);
};

// Opens the token and registers its store: 0 and *handle, or a code with
// *handle 0. When the factory cannot be given to the registered store, the
// store is removed again: an error never comes with a live handle.
int KMPKCS11_OpenCryptoTokenWith(KMPKCS11_TokenRegistrar& registrar, const char* moduleName,
                                 const char* tokenLabel, const char* password, bool readOnly,
                                 VEXKM_DB_HANDLE* handle);

// Sets where KMPKCS11_OpenCryptoToken and KMPKCS11_OpenCryptoTokenMode put
// opened tokens (null, the default: the open-database registry). Not owned.
void KMPKCS11_SetTokenRegistrar(KMPKCS11_TokenRegistrar* registrar);

// The same through the open-database registry, read-write or read-only.
int KMPKCS11_OpenCryptoToken(const char* moduleName, const char* tokenLabel,
                             const char* password, VEXKM_DB_HANDLE* handle);
int KMPKCS11_OpenCryptoTokenMode(const char* moduleName, const char* tokenLabel,
                                 const char* password, bool readOnly, VEXKM_DB_HANDLE* handle);

// The registry's side of opening a token: registers the store as an open
// database of kind VEXKM_DBTYPE_CRYPTO_TOKEN (on 0 the registry owns the
// store, the holder is left empty and *handle names the entry; on failure the
// store is handed back), and removes a handle again.
int KMPKCS11_RegisterTokenStore(std::unique_ptr<VEXSlotDataStore>& store, VEXKM_DB_HANDLE* handle);
void KMPKCS11_UnregisterTokenStore(VEXKM_DB_HANDLE handle);
// Makes the token's own algorithm factory and gives it to the store: the
// token's implementation (signing with token keys on the token) for the
// descriptor first, then the software provider for everything else. The
// process-wide factory is never used for tokens. Throws on failure; the
// store keeps the factory it had then.
void KMPKCS11_AttachTokenAlgorithmFactory(VEXSlotDataStore& store,
                                          const VEXKRYAttachInfo::PKCS11& info);
