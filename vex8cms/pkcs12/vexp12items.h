// Store items made from PKCS#12 bags: the index values every item carries
// (so that a PKCS#12 store answers the same look-ups as a native one), the
// label a bag without a friendly name gets, and the key-pair test that pairs
// private keys with certificates.
//
// Index values:
//   publicKey     SHA-1 of the DER SubjectPublicKeyInfo
//   issuerSerial  DER SEQUENCE { issuer Name, serialNumber INTEGER }
//   subject       DER subject Name
//   tbs           SHA-1 of the DER to-be-signed part (TBSCertificate or
//                 CertificationRequestInfo)
#pragma once
#include <string>

#include "vexbuffer.h"
#include "vexstoreitem.h"

namespace vexp12items {

// Index values of an X.509 certificate (empty values when the DER does not
// decode).
VEXStoreItemIndex certificateIndex(const VEXBuffer& certificateDer);
// Index values of a PKCS#10 request: public key and to-be-signed hash.
VEXStoreItemIndex requestIndex(const VEXBuffer& requestDer);
// publicKey index value of a PrivateKeyInfo (empty when it does not decode).
VEXBuffer publicKeyIndexOfPrivateKeyInfo(const VEXBuffer& privateKeyInfo);
// publicKey index value of a certificate.
VEXBuffer publicKeyIndexOfCertificate(const VEXBuffer& certificateDer);
// The certificate's subject as RFC 2253 text (UTF-8); empty when it has none.
std::string subjectText(const VEXBuffer& certificateDer);
// True when the private key of the PrivateKeyInfo is the one whose public
// half the certificate carries.
bool keyMatchesCertificate(const VEXBuffer& privateKeyInfo, const VEXBuffer& certificateDer);
// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool isUtf8(const VEXBuffer& bytes);

// Items with their index values filled in.
VEXCertItem makeCertItem(const VEXBuffer& certificateDer, const VEXString& label, uint32_t flags);
VEXKeyItem makeKeyItem(const VEXBuffer& encryptedPrivateKeyInfo, const VEXBuffer& publicKeyIndex,
                       const VEXString& label, uint32_t flags);
VEXKeyCertReqItem makeRequestItem(const VEXBuffer& requestDer, const VEXKeyItem& key,
                                  const VEXString& label);

}  // namespace vexp12items
