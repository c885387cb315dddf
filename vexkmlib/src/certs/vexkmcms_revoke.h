// Certificate revocation lists. The database does not keep them: the
// caller passes the last list in and gets the next one back, which holds
// the previous entries (oldest first) and one more.
#pragma once
#include <cstdint>

#include "vexkm.h"

// Revokes one certificate, named by serial text (decimal or "0x" hex, as
// KMCMS_SetSerialNumber takes it but never empty) or, without a serial, by
// the label of a stored certificate, in a new CRL (v2) after previousCrl
// (DER, or PEM labelled "X509 CRL" or "CRL"; null for the first list),
// signed by the issuer (issuerLabel, or the default key) whose certificate
// must validate and be a CA allowed cRLSign. The new list carries
// crlNumber one more than the previous list's (1 for the first), the
// issuer's authority key identifier, thisUpdate now and nextUpdate
// nextUpdateDays later. A serial already listed stays one entry. Output to
// fileName (PEM "X509 CRL" when pem, else DER) and/or *outDer (free with
// VEXKM_Free). VEXKM_ERR_NULL_PARAMETER: no output, outDer without
// outLength, neither serial nor revoked label, a length without its text;
// VEXKM_ERR_PARAMETER: an empty serial, nextUpdateDays of 0 or less, a
// previous list of another issuer; VEXKM_ERR_VALIDATION_KEY_SIGNATURE: a
// previous list the issuer did not sign; VEXKM_ERR_KEY_GET_BY_LABEL: no
// certificate under revokedLabel; VEXKM_ERR_KEYREC_PRIVATE_KEY_NULL: no
// issuer key.
int KMCMS_RevokeCert(VEXKM_DB_HANDLE handle, const unsigned char* previousCrl, uint32_t crlLength,
                     const char* issuerLabel, int32_t issuerLabelLength, const char* revokedLabel,
                     int32_t revokedLabelLength, const char* serial, int32_t serialLength,
                     int32_t nextUpdateDays, int32_t sigAlg, const VEXKM_ExtensionRecord* entryExtensions,
                     const VEXKM_ExtensionRecord* crlExtensions, int32_t reserved, const char* fileName,
                     int32_t fileNameLength, unsigned char pem, unsigned char** outDer, int32_t* outLength);
