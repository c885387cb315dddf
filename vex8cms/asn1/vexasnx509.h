// X.509 record classes (RFC 5280): names, algorithm identifiers, public-key
// info, validity, extensions and their values, general names,
// certificates and CRLs. Members are public, declared (and registered) in
// encoding order; CHOICE alternatives are indexed in declaration order.
#pragma once
#include <string>

#include "vexasncomposite.h"
#include "vexasnprimitives.h"
#include "vexasnstrings.h"
#include "vexasntemplates.h"
#include "vexasntime.h"

// AlgorithmIdentifier { algorithm, parameters ANY OPTIONAL }
class VEXASNAlgorithmID : public VEXASNSequence {
 public:
  explicit VEXASNAlgorithmID(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNAlgorithmID() override;
  const char* getInstanceName() const override { return "VEXASNAlgorithmID"; }
  VEXASNObjectID algorithm;
  VEXASNAny parameters;
};

class VEXASNSubjectPublicKeyInfo : public VEXASNSequence {
 public:
  explicit VEXASNSubjectPublicKeyInfo(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNSubjectPublicKeyInfo() override;
  const char* getInstanceName() const override { return "VEXASNSubjectPublicKeyInfo"; }
  VEXASNAlgorithmID algorithm;
  VEXASNBitString subjectPublicKey;
};

// DirectoryString and the other string types found in names.
class VEXASNDirectoryString : public VEXASNChoice {
 public:
  explicit VEXASNDirectoryString(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNDirectoryString() override;
  // The selected string, null when none.
  const VEXASNCharString* get_string() const;
  int get_value_UTF8(std::string& out) const;
  const char* getInstanceName() const override { return "VEXASNDirectoryString"; }
  VEXASNT61String teletexString;
  VEXASNPrintableString printableString;
  VEXASNUniversalString universalString;
  VEXASNUTF8String utf8String;
  VEXASNBMPString bmpString;
  VEXASNIA5String ia5String;
  VEXASNVisibleString visibleString;
  VEXASNNumericString numericString;
};

// AttributeTypeAndValue { type, value ANY }
class VEXASNAVA : public VEXASNSequence {
 public:
  explicit VEXASNAVA(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNAVA() override;
  // The value as text when it is a string type.
  int get_value_UTF8(VEXASNBuffer& out) const;
  int get_value_IA5(VEXASNBuffer& out) const;
  // Sets type and value; the value is written as the given string kind.
  int set_value(const unsigned long* arcs, unsigned count, const char* utf8,
                VEXASNStringKind kind = VEXASNStringKind::UTF8);
  const char* getInstanceName() const override { return "VEXASNAVA"; }
  VEXASNObjectID type;
  VEXASNAny value;
};

// RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
class VEXASNRDN : public VEXASNSetOf<VEXASNAVA> {
 public:
  explicit VEXASNRDN(VEXASNSecurityType s = VEXASN_SECURITY_NONE) : VEXASNSetOf<VEXASNAVA>(s) {
    set_empty_permitted(false);
  }
  const char* getInstanceName() const override { return "VEXASNRDN"; }
};

// Name ::= SEQUENCE OF RelativeDistinguishedName
class VEXASNx500Name : public VEXASNSequenceOf<VEXASNRDN> {
 public:
  explicit VEXASNx500Name(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNSequenceOf<VEXASNRDN>(s) {}
  // Appends one RDN holding one attribute.
  int add_attribute(const unsigned long* arcs, unsigned count, const char* utf8,
                    VEXASNStringKind kind = VEXASNStringKind::UTF8);
  template <size_t N>
  int add_attribute(const unsigned long (&arcs)[N], const char* utf8,
                    VEXASNStringKind kind = VEXASNStringKind::UTF8) {
    return add_attribute(arcs, static_cast<unsigned>(N), utf8, kind);
  }
  // Text of the first attribute of that type; NO_VALUE when none.
  int get_attribute(const unsigned long* arcs, unsigned count, std::string& utf8) const;
  // RFC 2253 text: last RDN first unless reverse; type is the string form
  // (UTF-8 in every form this codec writes).
  std::string getRFC2253String(bool reverse = false, int type = 5) const;
  // Replaces the name by the one an RFC 2253 text describes (last RDN
  // first unless reverse). Attribute types: CN, C, L, ST, O, OU, STREET, DC,
  // UID, EMAILADDRESS (or E, EMAIL), POSTALCODE, T (or TITLE), SERIALNUMBER (any case),
  // or dotted OIDs;
  // values with \ escapes, "quoted" values, or #hex DER. C is written as
  // PrintableString, DC and e-mail as IA5String, the others as UTF8String.
  // BAD_VALUE for text that does not parse; the name is then left empty.
  int setRFC2253String(const char* text, size_t len, bool reverse = false);
  const char* getInstanceName() const override { return "VEXASNx500Name"; }
};

class VEXASNValidity : public VEXASNSequence {
 public:
  explicit VEXASNValidity(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNValidity() override;
  const char* getInstanceName() const override { return "VEXASNValidity"; }
  VEXASNPelorTime notBefore;
  VEXASNPelorTime notAfter;
};

enum VEXASNx509VersionType { VEXASN_X509_V1 = 0, VEXASN_X509_V2 = 1, VEXASN_X509_V3 = 2 };

// Version ::= [0] EXPLICIT INTEGER DEFAULT v1
class VEXASNVersion : public VEXASNExplicit<VEXASNInteger, 2, 0> {
 public:
  explicit VEXASNVersion(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  int get_value(VEXASNx509VersionType& v) const;  // v1 when absent
  int set_value(VEXASNx509VersionType v);
  const char* getInstanceName() const override { return "VEXASNVersion"; }
};

class VEXASNx509Extension : public VEXASNSequence {
 public:
  explicit VEXASNx509Extension(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNx509Extension() override;
  // critical is DEFAULT FALSE: false when absent.
  bool is_critical() const;
  const char* getInstanceName() const override { return "VEXASNx509Extension"; }
  VEXASNObjectID extnID;
  VEXASNBoolean critical;
  VEXASNOctetString extnValue;
};

class VEXASNx509Extensions : public VEXASNSequenceOf<VEXASNx509Extension> {
 public:
  explicit VEXASNx509Extensions(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNSequenceOf<VEXASNx509Extension>(s) {}
  // The extension with that identifier, null when none.
  VEXASNx509Extension* find(const unsigned long* arcs, unsigned count) const;
  const char* getInstanceName() const override { return "VEXASNx509Extensions"; }
};

class VEXASNTBSCertificate : public VEXASNSequence {
 public:
  explicit VEXASNTBSCertificate(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNTBSCertificate() override;
  const char* getInstanceName() const override { return "VEXASNTBSCertificate"; }
  VEXASNVersion version;
  VEXASNInteger serialNumber;
  VEXASNAlgorithmID signature;
  VEXASNx500Name issuer;
  VEXASNValidity validity;
  VEXASNx500Name subject;
  VEXASNSubjectPublicKeyInfo subjectPublicKeyInfo;
  VEXASNBitString issuerUniqueID;   // [1] IMPLICIT, OPTIONAL
  VEXASNBitString subjectUniqueID;  // [2] IMPLICIT, OPTIONAL
  VEXASNExplicit<VEXASNx509Extensions, 2, 3> extensions;  // OPTIONAL
  VEXASNBuffer extra;  // not encoded: scratch space of the certificate's users
};

class VEXASNx509Certificate : public VEXASNSequence {
 public:
  explicit VEXASNx509Certificate(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNx509Certificate() override;
  const char* getInstanceName() const override { return "VEXASNx509Certificate"; }
  VEXASNTBSCertificate tbsCertificate;
  VEXASNAlgorithmID signatureAlgorithm;
  VEXASNBitString signature;
};

class VEXASNRevokedCertificate : public VEXASNSequence {
 public:
  explicit VEXASNRevokedCertificate(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNRevokedCertificate() override;
  const char* getInstanceName() const override { return "VEXASNRevokedCertificate"; }
  VEXASNInteger userCertificate;
  VEXASNPelorTime revocationDate;
  VEXASNx509Extensions crlEntryExtensions;  // OPTIONAL
};

class VEXASNRevokedCertificates : public VEXASNSequenceOf<VEXASNRevokedCertificate> {
 public:
  explicit VEXASNRevokedCertificates(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNSequenceOf<VEXASNRevokedCertificate>(s) {}
  const char* getInstanceName() const override { return "VEXASNRevokedCertificates"; }
};

class VEXASNTBSCertList : public VEXASNSequence {
 public:
  explicit VEXASNTBSCertList(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNTBSCertList() override;
  const char* getInstanceName() const override { return "VEXASNTBSCertList"; }
  VEXASNInteger version;  // OPTIONAL (v2 = 1)
  VEXASNAlgorithmID signature;
  VEXASNx500Name issuer;
  VEXASNPelorTime thisUpdate;
  VEXASNPelorTime nextUpdate;  // OPTIONAL
  VEXASNAny revokedCertificates;  // OPTIONAL: the encoded SEQUENCE OF RevokedCertificate
  VEXASNExplicit<VEXASNx509Extensions, 2, 0> crlExtensions;  // OPTIONAL
};

class VEXASNCertificateList : public VEXASNSequence {
 public:
  explicit VEXASNCertificateList(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNCertificateList() override;
  // Decodes the revoked entries into list (empty when there are none).
  int get_revoked(VEXASNRevokedCertificates& list) const;
  const char* getInstanceName() const override { return "VEXASNCertificateList"; }
  VEXASNTBSCertList tbsCertList;
  VEXASNAlgorithmID signatureAlgorithm;
  VEXASNBitString signature;
};

// ---- general names --------------------------------------------------------

// OtherName ::= SEQUENCE { type-id OID, value [0] EXPLICIT ANY }, as [0] IMPLICIT
class VEXASNOtherName : public VEXASNSequence {
 public:
  explicit VEXASNOtherName(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNOtherName() override;
  const char* getInstanceName() const override { return "VEXASNOtherName"; }
  VEXASNObjectID typeId;
  VEXASNExplicit<VEXASNAny, 2, 0> value;
};

// EDIPartyName with single string members, as [5] IMPLICIT. A value whose
// members use the DirectoryString form is kept raw by VEXASNGeneralName.
class VEXASNEDIPartyName : public VEXASNSequence {
 public:
  explicit VEXASNEDIPartyName(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNEDIPartyName() override;
  const char* getInstanceName() const override { return "VEXASNEDIPartyName"; }
  VEXASNUTF8String nameAssigner;  // [0] IMPLICIT, OPTIONAL
  VEXASNUTF8String partyName;     // [1] IMPLICIT
};

// The raw alternative of a general name: x400Address ([3]) and EDIPartyName
// forms that the structured alternative does not take, kept as received.
class VEXASNRawGeneralName : public VEXASNAny {
 public:
  explicit VEXASNRawGeneralName(VEXASNSecurityType s = VEXASN_SECURITY_NONE) : VEXASNAny(s) {}
  bool accepts(const VEXASNHeader& h) const override {
    return h.cls == VEXASNClass::CONTEXT && (h.tag == 3 || h.tag == 5);
  }
  const char* getInstanceName() const override { return "VEXASNRawGeneralName"; }
};

class VEXASNGeneralName : public VEXASNChoice {
 public:
  enum Alternative {
    OTHER_NAME = 0, RFC822_NAME = 1, DNS_NAME = 2, DIRECTORY_NAME = 3, EDI_PARTY_NAME = 4,
    URI = 5, IP_ADDRESS = 6, REGISTERED_ID = 7, RAW = 8
  };
  explicit VEXASNGeneralName(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNGeneralName() override;
  int read(VEXASNCBuffer& in) override;
  const char* getInstanceName() const override { return "VEXASNGeneralName"; }
  VEXASNOtherName otherName;                           // [0]
  VEXASNIA5String rfc822Name;                          // [1]
  VEXASNIA5String dNSName;                             // [2]
  VEXASNExplicit<VEXASNx500Name, 2, 4> directoryName;  // [4]
  VEXASNEDIPartyName ediPartyName;                     // [5]
  VEXASNIA5String uniformResourceIdentifier;           // [6]
  VEXASNOctetString iPAddress;                         // [7]
  VEXASNObjectID registeredID;                         // [8]
  VEXASNRawGeneralName raw;                            // [3], other [5] forms
};

class VEXASNGeneralNames : public VEXASNSequenceOf<VEXASNGeneralName> {
 public:
  explicit VEXASNGeneralNames(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNSequenceOf<VEXASNGeneralName>(s) {}
  const char* getInstanceName() const override { return "VEXASNGeneralNames"; }
};

// ---- extension values -----------------------------------------------------

class VEXASNXAuthorityKeyID : public VEXASNSequence {
 public:
  explicit VEXASNXAuthorityKeyID(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNXAuthorityKeyID() override;
  const char* getInstanceName() const override { return "VEXASNXAuthorityKeyID"; }
  VEXASNOctetString keyIdentifier;          // [0] IMPLICIT, OPTIONAL
  VEXASNGeneralNames authorityCertIssuer;   // [1] IMPLICIT, OPTIONAL
  VEXASNInteger authorityCertSerialNumber;  // [2] IMPLICIT, OPTIONAL
};

class VEXASNXBasicConstraints : public VEXASNSequence {
 public:
  explicit VEXASNXBasicConstraints(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNXBasicConstraints() override;
  const char* getInstanceName() const override { return "VEXASNXBasicConstraints"; }
  VEXASNBoolean cA;                   // DEFAULT FALSE
  VEXASNInteger pathLenConstraint;    // OPTIONAL
};

// KeyUsage bits: 0 digitalSignature ... 8 decipherOnly.
class VEXASNXKeyUsage : public VEXASNNamedBits {
 public:
  enum Bit {
    DIGITAL_SIGNATURE = 0, NON_REPUDIATION = 1, KEY_ENCIPHERMENT = 2, DATA_ENCIPHERMENT = 3,
    KEY_AGREEMENT = 4, KEY_CERT_SIGN = 5, CRL_SIGN = 6, ENCIPHER_ONLY = 7, DECIPHER_ONLY = 8
  };
  explicit VEXASNXKeyUsage(VEXASNSecurityType s = VEXASN_SECURITY_NONE) : VEXASNNamedBits(s) {}
  const char* getInstanceName() const override { return "VEXASNXKeyUsage"; }
};

// ReasonFlags bits: 0 unused ... 8 aACompromise.
class VEXASNXReasonFlags : public VEXASNNamedBits {
 public:
  explicit VEXASNXReasonFlags(VEXASNSecurityType s = VEXASN_SECURITY_NONE) : VEXASNNamedBits(s) {}
  const char* getInstanceName() const override { return "VEXASNXReasonFlags"; }
};

class VEXASNGeneralSubtree : public VEXASNSequence {
 public:
  explicit VEXASNGeneralSubtree(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNGeneralSubtree() override;
  const char* getInstanceName() const override { return "VEXASNGeneralSubtree"; }
  VEXASNGeneralName base;
  VEXASNInteger minimum;  // [0] IMPLICIT, DEFAULT 0
  VEXASNInteger maximum;  // [1] IMPLICIT, OPTIONAL
};

class VEXASNGeneralSubtrees : public VEXASNSequenceOf<VEXASNGeneralSubtree> {
 public:
  explicit VEXASNGeneralSubtrees(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNSequenceOf<VEXASNGeneralSubtree>(s) {}
};

class VEXASNXNameConstraints : public VEXASNSequence {
 public:
  explicit VEXASNXNameConstraints(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNXNameConstraints() override;
  const char* getInstanceName() const override { return "VEXASNXNameConstraints"; }
  VEXASNGeneralSubtrees permittedSubtrees;  // [0] IMPLICIT, OPTIONAL
  VEXASNGeneralSubtrees excludedSubtrees;   // [1] IMPLICIT, OPTIONAL
};

class VEXASNDistributionPointName : public VEXASNChoice {
 public:
  explicit VEXASNDistributionPointName(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNDistributionPointName() override;
  VEXASNGeneralNames fullName;       // [0] IMPLICIT
  VEXASNRDN nameRelativeToCRLIssuer;  // [1] IMPLICIT
};

class VEXASNDistributionPoint : public VEXASNSequence {
 public:
  explicit VEXASNDistributionPoint(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNDistributionPoint() override;
  const char* getInstanceName() const override { return "VEXASNDistributionPoint"; }
  VEXASNExplicit<VEXASNDistributionPointName, 2, 0> distributionPoint;  // OPTIONAL
  VEXASNXReasonFlags reasons;       // [1] IMPLICIT, OPTIONAL
  VEXASNGeneralNames cRLIssuer;     // [2] IMPLICIT, OPTIONAL
};

class VEXASNXCRLDistributionPoints : public VEXASNSequenceOf<VEXASNDistributionPoint> {
 public:
  explicit VEXASNXCRLDistributionPoints(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNSequenceOf<VEXASNDistributionPoint>(s) {}
};

class VEXASNAccessDescription : public VEXASNSequence {
 public:
  explicit VEXASNAccessDescription(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNAccessDescription() override;
  VEXASNObjectID accessMethod;
  VEXASNGeneralName accessLocation;
};

class VEXASNXAuthorityInfoAccess : public VEXASNSequenceOf<VEXASNAccessDescription> {
 public:
  explicit VEXASNXAuthorityInfoAccess(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNSequenceOf<VEXASNAccessDescription>(s) {}
};

class VEXASNPolicyInformation : public VEXASNSequence {
 public:
  explicit VEXASNPolicyInformation(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNPolicyInformation() override;
  VEXASNObjectID policyIdentifier;
  VEXASNAny policyQualifiers;  // OPTIONAL: the encoded SEQUENCE OF PolicyQualifierInfo
};

class VEXASNXCertificatePolicies : public VEXASNSequenceOf<VEXASNPolicyInformation> {
 public:
  explicit VEXASNXCertificatePolicies(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNSequenceOf<VEXASNPolicyInformation>(s) {}
};

class VEXASNXExtendedKeyUsage : public VEXASNSequenceOf<VEXASNObjectID> {
 public:
  explicit VEXASNXExtendedKeyUsage(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNSequenceOf<VEXASNObjectID>(s) {}
};
