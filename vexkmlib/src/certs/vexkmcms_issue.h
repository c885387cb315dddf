// A key database as a small certificate authority: certificates for PKCS#10
// requests (and, in vexkmcms_subjectinfo.h, for a subject and a public key)
// signed by one of its keys. The certificate is handed out as a file and/or
// DER; the database itself is never changed by issuing.
#pragma once
#include <cstdint>

#include "vexkm.h"
#include "vexkmcms_extensions.h"

// Issues a certificate for the DER request: the request's signature must
// verify under its own public key (a key that cannot sign, such as
// Diffie-Hellman, is refused: VEXKM_ERR_VALIDATION_KEY_SIGNATURE), the
// issuer (issuerLabel, or the default key) must validate and be a CA
// (VEXKM_ERR_PARAMETER otherwise). version 0..2 (else
// VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION), serial text by
// KMCMS_SetSerialNumber, validity from a day before now to days from now
// (0: 365) clipped to the issuer's, signature code sigAlg (0: chosen from
// the issuer's key). Extensions: the caller's DER list, with
// useRequestExtensions merged over the request's extensionRequest (a
// requested basic constraints extension is dropped: only the caller grants
// cA), then the authority key identifier of the issuer and a subject key
// identifier unless one is there. Written to fileName (base64 armour or
// DER) and/or copied to *outDer (free with VEXKM_Free); *outDer and
// *outLength are cleared first. VEXKM_ERR_NULL_PARAMETER for no request, no
// output at all, or outDer without outLength; VEXKM_ERR_KEYREC_PRIVATE_KEY_NULL
// when there is no issuer key.
int KMCMS_IssueCertSigExt(VEXKM_DB_HANDLE handle, const unsigned char* reqDer, uint32_t reqLength,
                          const char* issuerLabel, int version, const char* serial, int days,
                          unsigned sigAlg, const unsigned char* extDer, uint32_t extLength,
                          unsigned char useRequestExtensions, const char* fileName,
                          unsigned char base64, unsigned char** outDer, uint32_t* outLength);
// With the signature chosen from the issuer's key and no extensions.
int KMCMS_IssueCert(VEXKM_DB_HANDLE handle, const unsigned char* reqDer, uint32_t reqLength,
                    const char* issuerLabel, int version, const char* serial, int days,
                    const char* fileName, unsigned char base64, unsigned char** outDer,
                    uint32_t* outLength);
// With the extensions of the record (KMCMS_BuildExtensions) and no file.
int KMCMS_IssueCertWithExtensions(VEXKM_DB_HANDLE handle, const unsigned char* reqDer,
                                  uint32_t reqLength, const char* issuerLabel, int version,
                                  const char* serial, int days, unsigned sigAlg,
                                  const VEXKM_ExtensionRecord* extensions,
                                  unsigned char useRequestExtensions, unsigned char** outDer,
                                  uint32_t* outLength);
