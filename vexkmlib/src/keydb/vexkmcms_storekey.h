// Private keys as a key database keeps them: as an EncryptedPrivateKeyInfo
// under the database's own password. New keys and certificates made by the
// library go through here on their way into a store, and stored keys on
// their way out to sign.
#pragma once
#include "vexbuffer.h"
#include "vexdatastoreif.h"

// Whether new private keys can go into the store as encrypted key bytes: a
// native key database or a PKCS#12 one (file or memory), also behind an
// attached secondary. A token keeps its keys itself and never takes key
// bytes.
bool KMCMS_StoreTakesKeyBytes(const VEXDataStore& store);

// The PrivateKeyInfo DER encrypted under the store's password with the
// scheme new keys get in that kind of database. A store that does not take
// key bytes throws vexkm::CodeError VEXKM_ERR_UNSUPPORTED_OPTION.
VEXBuffer KMCMS_EncryptPrivateKeyForStore(const VEXDataStore& store, const VEXBuffer& privateKeyInfo);

// The PrivateKeyInfo DER (sensitive) of a key the store holds encrypted. A
// store without key bytes throws vexkm::CodeError VEXKM_ERR_UNSUPPORTED_OPTION;
// a key under another password gives the crypto layer's exception.
VEXBuffer KMCMS_DecryptPrivateKeyFromStore(const VEXDataStore& store, const VEXBuffer& encryptedPrivateKeyInfo);
