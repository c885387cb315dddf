// Builders of the PKCS#10 request, the X.509 certificate and the store
// records a key database keeps. Every member is filled by DER copy, so the
// built object shares nothing with its sources. They throw (a refused
// setter as VEXASNException with the setter's status, the companion's
// decoding errors as they come, a bad version as vexkm::CodeError) and
// leave the object partly filled then; callers discard it.
#pragma once
#include "vexasnkeydb.h"
#include "vexasnpkcs.h"
#include "vexasnx509.h"
#include "vexbuffer.h"

// Version 0; attributesDER (the DER of the [0] attributes, possibly empty)
// is decoded into the attributes, which stay empty for an empty buffer.
void KMCMS_BuildCertificationRequestInfo(const VEXASNx500Name& subject,
                                         const VEXASNSubjectPublicKeyInfo& publicKeyInfo,
                                         const VEXBuffer& attributesDER,
                                         VEXASNCertificationRequestInfo& info);
void KMCMS_BuildCertificationRequest(const VEXASNCertificationRequestInfo& info,
                                     const VEXASNAlgorithmID& signatureAlgorithm,
                                     const VEXASNBitString& signature,
                                     VEXASNCertificationRequest& request);

// version: 0 (X.509 v1) to 2 (v3); any other value throws
// VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION. extensionsDER holds the DER of an
// Extensions list or nothing: an empty buffer leaves the extensions out, a
// list without an extension is refused (EMPTY_NOT_PERMITTED), and a
// certificate with extensions is always written as v3 whatever version says.
void KMCMS_BuildTBSCertificate(int version, const VEXASNInteger& serialNumber,
                               const VEXASNAlgorithmID& signatureAlgorithm,
                               const VEXASNx500Name& issuer, const VEXASNValidity& validity,
                               const VEXASNx500Name& subject,
                               const VEXASNSubjectPublicKeyInfo& publicKeyInfo,
                               const VEXBuffer& extensionsDER, VEXASNTBSCertificate& tbs);
void KMCMS_BuildCertificate(const VEXASNTBSCertificate& tbs,
                            const VEXASNAlgorithmID& signatureAlgorithm,
                            const VEXASNBitString& signatureValue,
                            VEXASNx509Certificate& certificate);

// Store records, all version 0 with an absent trailing member. Of trusted
// and isDefault only the low byte counts. A key-pair record has flags 0.
void KMCMS_BuildKeyPairRecord(const VEXASNCertificationRequest& request,
                              const VEXASNEncryptedPrivateKeyInfo& encryptedPrivateKey,
                              const VEXASNLabelString& label, VEXASNKeyPairRecord& record);
void KMCMS_BuildKeyRecord_Cert(const VEXASNx509Certificate& certificate,
                               const VEXASNLabelString& label, VEXASNKeyRecord& record,
                               int trusted, int isDefault);
void KMCMS_BuildKeyRecord_KeyPair(const VEXASNx509Certificate& certificate,
                                  const VEXASNEncryptedPrivateKeyInfo& encryptedPrivateKey,
                                  const VEXASNLabelString& label, VEXASNKeyRecord& record,
                                  int trusted, int isDefault);
void KMCMS_BuildCRLRecord(const VEXASNCertificateList& crl, const VEXASNLabelString& label,
                          VEXASNCRLRecord& record);
