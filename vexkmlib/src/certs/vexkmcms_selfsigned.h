// The self-signed test of a DER certificate, back end of
// VEXKM_IsSelfSignedCert.
#pragma once
#include <cstdint>

#include "vexasnx509.h"
#include "vexkryfactory.h"

// Sets *isSelfSigned to 1 when the certificate names itself as its issuer
// and its own public key verifies its signature, else 0; returns 0.
// VEXKM_ERR_NULL_PARAMETER for a null der or isSelfSigned,
// VEXKM_ERR_NOT_INITIALIZED before the library's crypto is set up, and the
// mapped code for DER that is not one certificate or an EC key given by
// explicit curve parameters. *isSelfSigned is written only on success.
int KMCMS_IsSelfSignedCert(const unsigned char* der, uint32_t derLen, unsigned char* isSelfSigned);

// The test itself on a decoded certificate whose DER is der: the signed
// bytes are taken from der as received, never re-encoded, so a certificate
// whose encoding the codec would write differently still verifies.
bool KMCMS_CertIsSelfSigned(const VEXASNx509Certificate& cert, const unsigned char* der,
                            uint32_t derLen, const VEXKRYCompositeAlgorithmFactory& factory);
