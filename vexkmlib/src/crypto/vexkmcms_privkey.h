// Private-key encryption, decryption and signing behind the process-wide
// algorithm factory, on DER buffers (PKCS#8 PrivateKeyInfo and
// EncryptedPrivateKeyInfo, X.509 AlgorithmIdentifier). The ASN.1-typed
// KMCMS_GetEncryptedPrivateKeyInfo family encodes its records and calls
// these. Nothing is caught here: failures go to the calling KMCMS_* entry.
// Without an initialised factory each raises VEXErr::NOT_INITIALIZED.
#pragma once
#include "vexbuffer.h"

// Encrypts under the current scheme (PBES2, PBKDF2-HMAC-SHA-256,
// AES-256-CBC) for every database kind: new keys never get an older scheme.
VEXBuffer KMCMS_EncryptPrivateKeyInfoDER(const VEXBuffer& privateKeyInfo,
                                         const VEXBuffer& password, int databaseKind);
// Encrypts under the older scheme (PKCS#12 triple-DES), for the export form
// that asks for it explicitly.
VEXBuffer KMCMS_EncryptPrivateKeyInfoDeprecatedDER(const VEXBuffer& privateKeyInfo,
                                                   const VEXBuffer& password);
// Encrypts under pbeWithMD2AndDES-CBC, the scheme the key-ring file format
// requires for its private keys.
VEXBuffer KMCMS_EncryptPrivateKeyInfoWithPBE_DESCBC_MD2DER(const VEXBuffer& privateKeyInfo,
                                                           const VEXBuffer& password);
// Decrypts whatever scheme the identifier names; wrong password:
// VEXErr::KRY_BAD_PASSWORD.
VEXBuffer KMCMS_DecryptPrivateKeyInfoDER(const VEXBuffer& encryptedPrivateKeyInfo,
                                         const VEXBuffer& password);
// Signs data with the key under the signature algorithm identifier; the
// result is the signature value (the bit string's bytes).
VEXBuffer KMCMS_SignDataDER(const VEXBuffer& privateKeyInfo, const VEXBuffer& data,
                            const VEXBuffer& signatureAlgorithm);
