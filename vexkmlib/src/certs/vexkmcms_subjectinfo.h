// Issuing without a PKCS#10 request: a subject given as a DN item with its
// public key as DER, and the browser key-generation answer (SPKAC) that
// carries such a key.
#pragma once
#include <cstdint>

#include "vexkm.h"

// Takes a DER SignedPublicKeyAndChallenge apart. Its signature must verify
// under the public key it carries (else VEXKM_ERR_VALIDATION_KEY_SIGNATURE)
// and the challenge must hold no NUL character (else VEXKM_ERR_PARAMETER).
// Outputs are optional: the public key (SubjectPublicKeyInfo DER) when
// both its pointers are given, the signature bytes when both of theirs
// are, the challenge (NUL-terminated) when its pointer is. Given outputs
// are cleared first and set only on success; the caller frees them with
// VEXKM_Free. VEXKM_ERR_NULL_PARAMETER for null DER or length 0.
int KMCMS_DecodeSignedPublicKeyAndChallenge(const unsigned char* spkacDer, uint32_t spkacLength,
                                            unsigned char** publicKeyDer, uint32_t* publicKeyLength,
                                            char** challenge, unsigned char** signature,
                                            uint32_t* signatureLength);

// Issues for the DN item's name and the public key (DER
// SubjectPublicKeyInfo, taken as given: a key that cannot sign, such as
// Diffie-Hellman, is issued here). The serial is the given bytes
// (KMCMS_SetSerialBytes: an unsigned big-endian number) or random when
// none are given. Issuer, validity, key identifiers and outputs as for
// KMCMS_IssueCertSigExt.
int KMCMS_IssueCertWithSubjectInfoSig(VEXKM_DB_HANDLE handle, const VEXKM_DNItem* dnItem,
                                      const unsigned char* publicKeyDer, uint32_t publicKeyLength,
                                      const char* issuerLabel, int version,
                                      const unsigned char* serial, uint32_t serialLength, int days,
                                      unsigned sigAlg, const char* fileName, unsigned char base64,
                                      unsigned char** outDer, uint32_t* outLength);
// With the signature chosen from the issuer's key.
int KMCMS_IssueCertWithSubjectInfo(VEXKM_DB_HANDLE handle, const VEXKM_DNItem* dnItem,
                                   const unsigned char* publicKeyDer, uint32_t publicKeyLength,
                                   const char* issuerLabel, int version, const unsigned char* serial,
                                   uint32_t serialLength, int days, const char* fileName,
                                   unsigned char base64, unsigned char** outDer, uint32_t* outLength);
