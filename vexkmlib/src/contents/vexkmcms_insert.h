// Keys, certificates and requests put into an open key database from DER,
// and taken out again by label. Private keys arrive already encrypted
// under the database's password (an EncryptedPrivateKeyInfo) and are
// stored as they came, once it is proven that they belong to the
// certificate or request beside them.
#pragma once
#include <cstdint>

#include "vexkm.h"

// A certificate (keyLength 0: certificate only) or a certificate with its
// encrypted private key under a new label. The certificate must validate
// against the database first. With isDefault the new key becomes the only
// default key. Nothing is changed on any failure: a key that is not the
// certificate's gives VEXKM_ERR_VALIDATION_KEY_PAIR, a key length without
// key bytes VEXKM_ERR_NULL_PARAMETER, a label in use
// VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL.
int KMCMS_InsertKey(VEXKM_DB_HANDLE handle, const char* label, uint32_t certLength,
                    const unsigned char* certDer, uint32_t keyLength, const unsigned char* keyDer,
                    unsigned char trusted, unsigned char isDefault);
// A PKCS#10 request with its encrypted private key under a new label;
// VEXKM_ERR_VALIDATION_KEY_PAIR (nothing stored) when the key is not the
// request's.
int KMCMS_InsertReqKey(VEXKM_DB_HANDLE handle, const char* label, uint32_t reqLength,
                       const unsigned char* reqDer, uint32_t keyLength, const unsigned char* keyDer);
// Removes the key-and-certificate item, else the certificate item, of the
// label; VEXKM_ERR_KEY_GET_BY_LABEL when there is neither.
int KMCMS_DeleteKey(VEXKM_DB_HANDLE handle, const char* label);
// Removes the request item of the label; VEXKM_ERR_KEY_GET_BY_LABEL when
// there is none.
int KMCMS_DeleteRequestKeyPair(VEXKM_DB_HANDLE handle, const char* label);
