// Certificate lists from PKCS#7 signed data, back end of
// VEXKM_ExtractCertListFromPKCS7Data.
#pragma once
#include <cstdint>
#include <vector>

#include "vexasnx509.h"
#include "vexkm.h"

// Lists the certificates of DER PKCS#7 signedData (as openssl crl2pkcs7
// and S/MIME signers write it; CRLs and signer infos are read past) as
// certificate items in chain order (KMCMS_OrderAsChain), the same items
// VEXKM_ExtractCertItem makes of each certificate alone. The caller frees
// the list with VEXKM_FreeCertItemList.
// VEXKM_ERR_NULL_PARAMETER for a null data or list; data that is not one
// DER PKCS#7 signedData of version 1 to 5 with at least one certificate
// gives the mapped companion code (VEXKM_ERR_INVALID_CERT_CHAIN for the
// PKCS#7 checks). *list is written only on success.
int KMCMS_ExtractCertListFromPKCS7Data(const unsigned char* data, uint32_t length,
                                       VEXKM_CertItemList** list);

// Orders certificates as a chain running from the first certificate of the
// data towards its issuers: a certificate issued by the chain's first one
// goes in front, else one that issued the chain's last one goes behind,
// pass after pass until a pass moves nothing. Names alone decide, so
// certificates that share one name (a root and its rollover link) keep the
// order in which they joined. Certificates that join neither end
// follow the chain in the order received. Every pass removes at least one
// certificate or ends the ordering, so crafted input cannot loop.
std::vector<const VEXASNx509Certificate*> KMCMS_OrderAsChain(
    const std::vector<const VEXASNx509Certificate*>& received);
