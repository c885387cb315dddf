// The password a key store keeps its private keys under, for the library
// code that encrypts a new key for the store or decrypts one it read back.
#pragma once
#include "vexbuffer.h"
#include "vexdatastoreif.h"

// The store's password as a sensitive buffer (wiped when it is let go): a
// native key database's, a PKCS#12 database's (file or in memory, also
// through its read-only view), or for a composite store (a secondary
// attached) the first child's, where writes go. A store that keeps no
// password of its own (a token) raises VEXException
// VEXErr::UNSUPPORTED_OPTION.
VEXBuffer KMCMS_GetStorePassword(const VEXDataStore& store);
