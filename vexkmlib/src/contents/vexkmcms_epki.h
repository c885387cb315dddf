// Encrypted private-key-info items: a PKCS#8 private key moved in and out
// under a password, and the to-be-signed part of a certificate cut out as
// DER. None of these touches a key database.
//
// Each runs its work in the back-end guard, so a failure comes back as a
// library code. Outputs are written only on success: a failure (bad input,
// wrong password, no memory) leaves the caller's pointers as they were, and
// a record begun before the failure is freed first.
#pragma once
#include <cstdint>

#include "vexkm.h"

// Decrypts the item's EncryptedPrivateKeyInfo with the password into a new
// private-key-info item (free it with VEXKM_FreePrivKeyInfoItem, which wipes
// the clear key). VEXKM_ERR_NULL_PARAMETER for a null item, item DER,
// password or out pointer; a wrong password gives
// VEXKM_ERR_DATABASE_INVALID_PASSWORD.
int KMCMS_GetPrivKeyInfoItemFromEPKIItem(const VEXKM_EPKIItem* epkiItem, const char* password,
                                         VEXKM_PrivKeyInfoItem** privKeyInfoItem);
// Encrypts a DER PrivateKeyInfo under the password with the current scheme
// (PBES2, AES-256) into a new EPKI item (free it with VEXKM_FreeEPKIItem).
// VEXKM_ERR_NULL_PARAMETER for a null key, length 0, a null or empty
// password or a null out pointer.
int KMCMS_GetEPKIItemFromPrivateKey(const unsigned char* privateKey, uint32_t privateKeyLength,
                                    const char* password, VEXKM_EPKIItem** epkiItem);
// The same with the older scheme (PKCS#12 triple-DES), for receivers that
// cannot read the current one.
int KMCMS_GetEPKIItemFromPrivateKeyDeprecated(const unsigned char* privateKey,
                                              uint32_t privateKeyLength, const char* password,
                                              VEXKM_EPKIItem** epkiItem);
// The DER of the certificate's TBSCertificate in new memory from the
// library's allocator (free it with VEXKM_Free). An EC key whose parameters
// are not a named curve is refused (VEXKM_ERR_ASN).
int KMCMS_GetUnsignedCertFromCert(const unsigned char* certDer, uint32_t certLength,
                                  unsigned char** unsignedCert, uint32_t* unsignedCertLength);
