// New self-signed certificates: a key pair made in the database's crypto and
// a certificate it signs itself, kept in the database as one trusted
// key-and-certificate item.
#pragma once
#include <cstdint>

#include "vexkm.h"

// Makes key and certificate (KMCMS_MakeSelfSignedCertSigExt: version 0..2,
// v3 whenever extensions are present, validityDays > 0, the caller's
// extension DER plus the key identifiers), stores them under label
// (trusted, except a Diffie-Hellman certificate, which carries no
// signature; the database's only default key when setDefault), writes the
// certificate to fileName (base64 "CERTIFICATE" armour or raw DER) and
// hands out a DER copy when outDer is given.
// Refused before a key is made: VEXKM_ERR_INVALID_DB_HANDLE,
// VEXKM_ERR_NULL_PARAMETER (null or empty label, null DN item, 0 days,
// outDer without outLength), VEXKM_ERR_NOT_INITIALIZED,
// VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL, VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION,
// VEXKM_ERR_PARAMETER (negative days), VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM
// (Dilithium, Kyber), VEXKM_ERR_SIGNATURE_ALGORITHM,
// VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE (also a negative size),
// VEXKM_ERR_UNSUPPORTED_OPTION
// (a token, which makes its keys itself).
// Later: VEXKM_ERR_VALIDATION_KEY_SIGNATURE when the certificate does not
// verify with its own key (not asked of Diffie-Hellman, code 25),
// VEXKM_ERR_DATABASE when the store refuses, VEXKM_ERR_FILE_OPEN_TO_WRITE.
// Whatever fails, the item, the other keys' default flags and a file this
// call created are taken back, so the database and the directory are as
// they were.
int KMCMS_CreateSelfSignedCertSigExt(VEXKM_DB_HANDLE handle, const char* label,
                                     unsigned char setDefault, int version, int keySize,
                                     const VEXKM_DNItem* dnItem, int validityDays, int sigAlg,
                                     const unsigned char* extDer, uint32_t extDerLength,
                                     const char* fileName, unsigned char base64,
                                     unsigned char** outDer, int32_t* outLength);
// With the default signature code, no extensions and no DER copy.
int KMCMS_CreateSelfSignedCert(VEXKM_DB_HANDLE handle, const char* label, unsigned char setDefault,
                               int version, int keySize, const VEXKM_DNItem* dnItem,
                               int validityDays, const char* fileName, unsigned char base64);
// With the record's extensions (none when it describes none), no default
// flag and no file.
int KMCMS_CreateSelfSignedCertWithExtensions(VEXKM_DB_HANDLE handle, const char* label, int version,
                                             int keySize, const VEXKM_DNItem* dnItem,
                                             int validityDays, int sigAlg,
                                             const VEXKM_ExtensionRecord* extRecord,
                                             unsigned char** outDer, int32_t* outLength);
