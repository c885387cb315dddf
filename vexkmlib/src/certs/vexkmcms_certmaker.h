// Validity periods, serial numbers, and certificates made and signed here,
// self-signed ones with their key identifiers included. All of them throw
// (vexkm::CodeError with a library code, the companion's exceptions) for
// the caller's KMCMS_* frame to map.
#pragma once
#include "vexasnkeydb.h"
#include "vexasnx509.h"
#include "vexbuffer.h"
#include "vexkryfactory.h"
#include "vexkrykey.h"

// notBefore one day before now, notAfter days from now (0 means 365).
// Negative days throw VEXKM_ERR_PARAMETER.
void KMCMS_MakeCertificateValidity(int days, VEXASNValidity& validity);

// A positive serial of 127 random bits, minimally encoded (at most 16
// octets, first octet below 0x80), never 0 (RFC 5280 section 4.1.2.2).
void KMCMS_MakeRandSerial(VEXASNInteger& serial);

// Key size in bits of the public key of the record's certificate; 0 when the
// record holds none or the key cannot be read.
uint32_t KMCMS_GetKeySizeInBits(const VEXASNKeyDBRecord& keyRecord);

// Builds the to-be-signed part (KMCMS_BuildTBSCertificate: version 0..2,
// extensionsDER possibly empty) with a validity of days, signs its DER with
// signingKey under signatureAlgorithm and fills certificate. A signing key
// that is Diffie-Hellman (a DH key's own certificate) gives a placeholder
// signature (one zero octet) instead: such a certificate only carries the
// key and never verifies.
void KMCMS_MakeCertificate(const VEXKRYCompositeAlgorithmFactory& factory, int version,
                           const VEXASNInteger& serialNumber,
                           const VEXASNAlgorithmID& signatureAlgorithm,
                           const VEXASNx500Name& issuer, int days, const VEXASNx500Name& subject,
                           const VEXASNSubjectPublicKeyInfo& publicKeyInfo,
                           const VEXBuffer& extensionsDER, const VEXKRYKey& signingKey,
                           VEXASNx509Certificate& certificate);

// The same with the validity given (an issuer's certificates are bounded by
// its own).
void KMCMS_MakeCertificate(const VEXKRYCompositeAlgorithmFactory& factory, int version,
                           const VEXASNInteger& serialNumber,
                           const VEXASNAlgorithmID& signatureAlgorithm,
                           const VEXASNx500Name& issuer, const VEXASNValidity& validity,
                           const VEXASNx500Name& subject,
                           const VEXASNSubjectPublicKeyInfo& publicKeyInfo,
                           const VEXBuffer& extensionsDER, const VEXKRYKey& signingKey,
                           VEXASNx509Certificate& certificate);

// SHA-1 of the subjectPublicKey bits (RFC 5280 section 4.2.1.2, method 1).
VEXBuffer KMCMS_KeyIdentifierOf(const VEXASNSubjectPublicKeyInfo& publicKeyInfo,
                                const VEXKRYCompositeAlgorithmFactory& factory);

// A new key pair for signature code sigAlg (0: the default code) of keySize
// bits (0: the default; parameters as KMCMS_MakeKeyPair takes them) and a
// certificate for it signed with its own key, issuer = subject, a random
// serial, the caller's extensions (DER of an Extensions list, possibly
// empty) plus a subject key identifier and an authority key identifier with
// the same key id. Checks come first: a version outside 0..2 throws
// VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION, negative days VEXKM_ERR_PARAMETER,
// the Dilithium and Kyber codes VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM,
// another code without an entry VEXKM_ERR_SIGNATURE_ALGORITHM, an extensions
// buffer holding an empty list EMPTY_NOT_PERMITTED; no key is made then.
// privateKeyOut is assigned only on success.
void KMCMS_MakeSelfSignedCertSigExt(const VEXKRYCompositeAlgorithmFactory& factory,
                                    unsigned sigAlg, unsigned keySize,
                                    const VEXASNObject* parameters, const VEXASNx500Name& subject,
                                    int version, int days, const VEXBuffer& extensionsDER,
                                    VEXASNx509Certificate& certificate, VEXKRYKey& privateKeyOut);
