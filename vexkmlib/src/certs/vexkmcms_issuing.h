// The part of issuing that every way in shares: once subject, public key,
// serial and extensions are known, sign with the issuer and hand the
// certificate out.
#pragma once
#include <cstdint>

#include "vexasnx509.h"
#include "vexkmcms_issuer.h"
#include "vexkryfactory.h"

// The checks of every issuing entry, in order: no output at all or outDer
// without outLength VEXKM_ERR_NULL_PARAMETER; then the outputs are
// cleared, and a version outside 0..2 gives
// VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION. 0 when all pass.
int KMCMS_CheckIssueOutputs(int version, const char* fileName, unsigned char** outDer,
                            uint32_t* outLength);

// Adds the issuer's authority key identifier and the subject key
// identifier (unless one is there) to extensions, signs the certificate
// (signature code sigAlg, 0 chosen from the issuer key; validity of days
// clipped to the issuer's), writes it to fileName (base64 armour or DER)
// and copies it to *outDer, also when the file could not be written (the
// file's code is the result then). Throws what making the certificate
// throws.
int KMCMS_SignAndHandOut(const VEXKRYCompositeAlgorithmFactory& factory, const KMCMS_Issuer& issuer,
                         int version, const VEXASNInteger& serial, unsigned sigAlg, int days,
                         const VEXASNx500Name& subject, const VEXASNSubjectPublicKeyInfo& publicKeyInfo,
                         VEXASNx509Extensions& extensions, const char* fileName, unsigned char base64,
                         unsigned char** outDer, uint32_t* outLength);
