// Private keys as a key store keeps them: as an EncryptedPrivateKeyInfo
// under the store's own password. Every piece of library code that needs a
// store's password, puts a new key into a store, opens a stored key to sign
// or proves that a key belongs to a certificate or request comes here, so
// the kinds of store and their locking are known in one place.
#pragma once
#include <optional>

#include "vexbuffer.h"
#include "vexdatastoreif.h"
#include "vexkryfactory.h"
#include "vexkrykey.h"

// How far a password look-up sees. StoreItself: the store as given (a native
// database, a PKCS#12 store, the PEM store of an import). ThroughWrappers:
// also the PKCS#12 read-only view (its wrapped store) and an attach's
// composite (its first child, the database's own store, where new items go).
enum class KMCMS_PasswordReach { StoreItself, ThroughWrappers };

// The password the store encrypts its private keys under, as a sensitive
// buffer (wiped when let go), taken under the PKCS#12 store's lock; empty
// for a store that keeps no such password (a token keeps its keys itself).
std::optional<VEXBuffer> KMCMS_FindStorePassword(const VEXDataStore& store, KMCMS_PasswordReach reach);

// KMCMS_FindStorePassword through wrappers, for code that needs one: a store
// without a password raises VEXException VEXErr::UNSUPPORTED_OPTION.
VEXBuffer KMCMS_GetStorePassword(const VEXDataStore& store);

// Whether new private keys can go into the store as encrypted key bytes: a
// native key database or a PKCS#12 one (file or memory), also behind an
// attached secondary. A token keeps its keys itself and never takes key
// bytes.
bool KMCMS_StoreTakesKeyBytes(const VEXDataStore& store);

// The PrivateKeyInfo DER encrypted under the store's password with the
// scheme new keys get in that kind of database. A store that does not take
// key bytes throws vexkm::CodeError VEXKM_ERR_UNSUPPORTED_OPTION.
VEXBuffer KMCMS_EncryptPrivateKeyForStore(const VEXDataStore& store, const VEXBuffer& privateKeyInfo);

// The PrivateKeyInfo DER (sensitive) of a key the store holds encrypted
// (seen through wrappers). A store without key bytes throws vexkm::CodeError
// VEXKM_ERR_UNSUPPORTED_OPTION; a key under another password gives the
// crypto layer's exception.
VEXBuffer KMCMS_DecryptPrivateKeyFromStore(const VEXDataStore& store, const VEXBuffer& encryptedPrivateKeyInfo);

// The private key of an EncryptedPrivateKeyInfo kept by the store itself (a
// wrapper such as a composite of two databases has no single password and
// throws vexkm::CodeError VEXKM_ERR_KEYREC_PRIVATE_KEY_NULL, as does an empty
// key). A key under another password raises the companion's bad-password
// exception. Keys opened lately are kept open: see the .cc.
VEXKRYKey KMCMS_StorePrivateKey(const VEXDataStore& store, const VEXBuffer& epki,
                                const VEXKRYCompositeAlgorithmFactory& factory);

// True when the two keys have the same public half (a private key and the
// public key it belongs to). A key without an EVP key matches nothing.
bool KMCMS_SameKeyPair(const VEXKRYKey& a, const VEXKRYKey& b);

// True when privateKey is the private half of the SubjectPublicKeyInfo DER.
// A public key the crypto layer cannot read does not match.
bool KMCMS_KeyPairMatches(const VEXKRYKey& privateKey, const VEXBuffer& subjectPublicKeyInfo,
                          const VEXKRYCompositeAlgorithmFactory& factory);
