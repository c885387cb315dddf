// PKCS#10 requests, PKCS#8 private keys, attributes and algorithm
// parameters.
#pragma once
#include "vexasnx509.h"

// Attribute { type, values SET OF ANY } (the value set kept as one ANY).
class VEXASNAttribute : public VEXASNSequence {
 public:
  explicit VEXASNAttribute(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNAttribute() override;
  const char* getInstanceName() const override { return "VEXASNAttribute"; }
  VEXASNObjectID type;
  VEXASNAny values;
};

// SET OF Attribute. An optional attributes set without elements is absent
// (nothing is written) unless it was received present.
class VEXASNAttributes : public VEXASNSetOf<VEXASNAttribute> {
 public:
  explicit VEXASNAttributes(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNSetOf<VEXASNAttribute>(s) {}
  int write(VEXASNBuffer& out) const override;
  // The attribute with that type, null when none.
  VEXASNAttribute* find(const unsigned long* arcs, unsigned count) const;
  const char* getInstanceName() const override { return "VEXASNAttributes"; }
};

// The value set of the PKCS#9 extensionRequest attribute.
class VEXASNx509ExtensionReq : public VEXASNSetOf<VEXASNx509Extensions> {
 public:
  explicit VEXASNx509ExtensionReq(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNSetOf<VEXASNx509Extensions>(s) {}
  const char* getInstanceName() const override { return "VEXASNx509ExtensionReq"; }
};

class VEXASNCertificationRequestInfo : public VEXASNSequence {
 public:
  explicit VEXASNCertificationRequestInfo(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNCertificationRequestInfo() override;
  const char* getInstanceName() const override { return "VEXASNCertificationRequestInfo"; }
  VEXASNInteger version;
  VEXASNx500Name subject;
  VEXASNSubjectPublicKeyInfo subjectPKInfo;
  VEXASNImplicit<VEXASNAttributes, 2, 0> attributes;
};

class VEXASNCertificationRequest : public VEXASNSequence {
 public:
  explicit VEXASNCertificationRequest(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNCertificationRequest() override;
  const char* getInstanceName() const override { return "VEXASNCertificationRequest"; }
  VEXASNCertificationRequestInfo certificationRequestInfo;
  VEXASNAlgorithmID signatureAlgorithm;
  VEXASNBitString signature;
};

// PKCS#8 PrivateKeyInfo. The key octets, and every encoding of this object,
// are wiped when released.
class VEXASNPrivateKeyInfo : public VEXASNSequence {
 public:
  explicit VEXASNPrivateKeyInfo(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNPrivateKeyInfo() override;
  const char* getInstanceName() const override { return "VEXASNPrivateKeyInfo"; }
  VEXASNInteger version;
  VEXASNAlgorithmID privateKeyAlgorithm;
  VEXASNOctetString privateKey;
  VEXASNImplicit<VEXASNAttributes, 2, 0> attributes;  // OPTIONAL
};

class VEXASNEncryptedPrivateKeyInfo : public VEXASNSequence {
 public:
  explicit VEXASNEncryptedPrivateKeyInfo(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNEncryptedPrivateKeyInfo() override;
  const char* getInstanceName() const override { return "VEXASNEncryptedPrivateKeyInfo"; }
  VEXASNAlgorithmID encryptionAlgorithm;
  VEXASNOctetString encryptedData;
};

class VEXASNRSAPublicKey : public VEXASNSequence {
 public:
  explicit VEXASNRSAPublicKey(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNRSAPublicKey() override;
  VEXASNInteger modulus;
  VEXASNInteger publicExponent;
};

// RSASSA-PSS-params; a new object holds the RFC 4055 defaults (SHA-1,
// MGF1 with SHA-1, salt length 20, trailer field 1), all left out of DER.
class VEXASNRSASSAPssParms : public VEXASNSequence {
 public:
  explicit VEXASNRSASSAPssParms(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNRSASSAPssParms() override;
  const char* getInstanceName() const override { return "VEXASNRSASSAPssParms"; }
  VEXASNExplicit<VEXASNAlgorithmID, 2, 0> hashAlgorithm;
  VEXASNExplicit<VEXASNAlgorithmID, 2, 1> maskGenAlgorithm;
  VEXASNExplicit<VEXASNInteger, 2, 2> saltLength;
  VEXASNExplicit<VEXASNInteger, 2, 3> trailerField;
};

class VEXASNDssParms : public VEXASNSequence {
 public:
  explicit VEXASNDssParms(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNDssParms() override;
  VEXASNInteger p;
  VEXASNInteger q;
  VEXASNInteger g;
};

class VEXASNDHParms : public VEXASNSequence {
 public:
  explicit VEXASNDHParms(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNDHParms() override;
  VEXASNInteger p;
  VEXASNInteger g;
};

class VEXASNECParameters : public VEXASNChoice {
 public:
  explicit VEXASNECParameters(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNECParameters() override;
  VEXASNObjectID namedCurve;
  VEXASNNull implicitCurve;
  VEXASNAny specifiedCurve;  // the encoded SpecifiedECDomain SEQUENCE
};

// Netscape SPKAC: PublicKeyAndChallenge { spki, challenge IA5String }.
class VEXASNPublicKeyAndChallenge : public VEXASNSequence {
 public:
  explicit VEXASNPublicKeyAndChallenge(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNPublicKeyAndChallenge() override;
  VEXASNSubjectPublicKeyInfo spki;
  VEXASNIA5String challenge;
};

class VEXASNSignedPublicKeyAndChallenge : public VEXASNSequence {
 public:
  explicit VEXASNSignedPublicKeyAndChallenge(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNSignedPublicKeyAndChallenge() override;
  const char* getInstanceName() const override { return "VEXASNSignedPublicKeyAndChallenge"; }
  VEXASNPublicKeyAndChallenge publicKeyAndChallenge;
  VEXASNAlgorithmID signatureAlgorithm;
  VEXASNBitString signature;
};

// Post-quantum key parameters: one INTEGER (the parameter set).
class VEXASNKyberParms : public VEXASNInteger {
 public:
  explicit VEXASNKyberParms(VEXASNSecurityType s = VEXASN_SECURITY_NONE) : VEXASNInteger(s) {}
  const char* getInstanceName() const override { return "VEXASNKyberParms"; }
};

class VEXASNDilithiumParms : public VEXASNInteger {
 public:
  explicit VEXASNDilithiumParms(VEXASNSecurityType s = VEXASN_SECURITY_NONE) : VEXASNInteger(s) {}
  const char* getInstanceName() const override { return "VEXASNDilithiumParms"; }
};
