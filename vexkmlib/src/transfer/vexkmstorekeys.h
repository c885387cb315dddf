// Private keys on their way from one data store into another. Every store
// keeps its keys as EncryptedPrivateKeyInfo under its own password, so a key
// that changes stores is decrypted with the source's password and encrypted
// again under the target's.
#pragma once
#include "vexbuffer.h"
#include "vexdatastoreif.h"

// The password under which the store keeps its keys, in a sensitive buffer.
// Knows the native database, the PKCS#12 stores (also the read-only view),
// the PEM store and an attach's composite (its first child, the database's
// own store). Any other store (a token, whose keys never leave it) raises
// VEXErr::UNSUPPORTED_OPTION.
VEXBuffer KMCMS_StorePassword(const VEXDataStore& store);

// A key of one store made ready for another: the clear PrivateKeyInfo (for
// the key-pair checks) and the EncryptedPrivateKeyInfo under the target's
// password, in the current scheme. A key the source password does not open
// passes the decryption's failure on.
struct KMCMS_MovedKey {
  VEXBuffer privateKeyInfo{size_t{0}, true};
  VEXBuffer epki{size_t{0}, true};
};
KMCMS_MovedKey KMCMS_MoveKey(const VEXBuffer& sourceEpki, const VEXBuffer& sourcePassword,
                             const VEXBuffer& targetPassword, int targetKind);
