// Private keys of store items: a key database keeps every private key as an
// EncryptedPrivateKeyInfo under the database's own password, so signing
// with a stored key (issuing, CRLs) and proving that a key belongs to a
// certificate or request (insertion) both start by decrypting it here.
#pragma once
#include "vexbuffer.h"
#include "vexdatastoreif.h"
#include "vexkryfactory.h"
#include "vexkrykey.h"

// The password the store encrypts its private keys under (a sensitive
// buffer). A store of a kind that keeps no such password (a token, a
// composite of two databases) throws vexkm::CodeError
// VEXKM_ERR_KEYREC_PRIVATE_KEY_NULL: its keys cannot be used here.
VEXBuffer KMCMS_StoreKeyPassword(const VEXDataStore& store);

// The private key of an EncryptedPrivateKeyInfo kept by the store. A key
// under another password raises the companion's bad-password exception; an
// empty one throws VEXKM_ERR_KEYREC_PRIVATE_KEY_NULL.
VEXKRYKey KMCMS_StorePrivateKey(const VEXDataStore& store, const VEXBuffer& epki,
                                const VEXKRYCompositeAlgorithmFactory& factory);

// True when privateKey is the private half of the SubjectPublicKeyInfo DER.
// A public key the crypto layer cannot read does not match.
bool KMCMS_KeyPairMatches(const VEXKRYKey& privateKey, const VEXBuffer& subjectPublicKeyInfo,
                          const VEXKRYCompositeAlgorithmFactory& factory);
