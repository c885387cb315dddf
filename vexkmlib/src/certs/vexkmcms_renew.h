// Certificate renewal: a new certificate for a key the database already
// holds with an older certificate takes the old one's place. The key,
// label and flags of the item stay; only its certificate changes.
#pragma once
#include <cstdint>

#include "vexkm.h"

// *status becomes 1 when the DER certificate would renew a stored key: some
// key-and-certificate item holds the same public key for the same subject
// under another certificate whose validity neither starts nor ends later,
// and the new certificate validates against the database; 0 otherwise (also
// when the database holds this very certificate). Result 0;
// VEXKM_ERR_INVALID_DB_HANDLE, VEXKM_ERR_NULL_PARAMETER for null DER,
// length 0 or a null status, the mapped code of DER that does not decode.
int KMCMS_CheckCertAsRenewal(VEXKM_DB_HANDLE handle, const unsigned char* certDer, uint32_t certLength,
                             unsigned char* status);
// Puts the certificate in place of the old one in every item that holds
// its public key for the same subject. The certificate must validate
// (else the validation's code, nothing changed); no such item gives
// VEXKM_ERR_KEY_GET_BY_LABEL; a refused update VEXKM_ERR_DATABASE or the
// store's code. A native database changes all items or none: it keeps each
// certificate once, so two items of one key cannot both take it
// (VEXKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CERTIFICATE, nothing changed).
int KMCMS_RenewCert(VEXKM_DB_HANDLE handle, const unsigned char* certDer, uint32_t certLength);
