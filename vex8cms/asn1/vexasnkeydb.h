// Records of a key database: key records (certificate, optionally with
// its encrypted private key), key-pair records (a request with its key) and
// CRL records, each with a label; and the containers that hold them.
//
// Filling a record: select the content alternative, copy the parts in by
// DER, set the flags, set the version to 0 and empty the trailing member by
// reading it from zero bytes.
#pragma once
#include "vexasnpkcs.h"

// The label: CHOICE { utf8 UTF8String, visible VisibleString, bmp BMPString };
// labels are written into the visible-string alternative (index 1).
class VEXASNLabelString : public VEXASNChoice {
 public:
  explicit VEXASNLabelString(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNLabelString() override;
  // Sets the visible-string alternative and selects it.
  int set_value(const char* text);
  int get_value(std::string& utf8) const;
  const char* getInstanceName() const override { return "VEXASNLabelString"; }
  VEXASNUTF8String utf8;
  VEXASNVisibleString visible;
  VEXASNBMPString bmp;
};

// Flag word of a key record: bit 0 trusted, bit 1 default key.
class VEXASNKeyRecordFlags : public VEXASNInteger {
 public:
  static constexpr long TRUSTED = 1;
  static constexpr long DEFAULT_KEY = 2;
  explicit VEXASNKeyRecordFlags(VEXASNSecurityType s = VEXASN_SECURITY_NONE) : VEXASNInteger(s) {}
  const char* getInstanceName() const override { return "VEXASNKeyRecordFlags"; }
};

class VEXASNKeyPair : public VEXASNSequence {
 public:
  explicit VEXASNKeyPair(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNKeyPair() override;
  VEXASNCertificationRequest certificationRequest;
  VEXASNEncryptedPrivateKeyInfo privateKey;
};

class VEXASNCertificateAndKey : public VEXASNSequence {
 public:
  explicit VEXASNCertificateAndKey(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNCertificateAndKey() override;
  VEXASNx509Certificate certificate;
  VEXASNEncryptedPrivateKeyInfo privateKey;
};

// Content: 0 key pair (request + key), 1 certificate, 2 certificate + key.
class VEXASNKeyRecordContent : public VEXASNChoice {
 public:
  enum { KEY_PAIR = 0, CERTIFICATE = 1, CERTIFICATE_AND_KEY = 2 };
  explicit VEXASNKeyRecordContent(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNKeyRecordContent() override;
  VEXASNExplicit<VEXASNKeyPair, 2, 0> keyPair;
  VEXASNExplicit<VEXASNx509Certificate, 2, 1> certificate;
  VEXASNExplicit<VEXASNCertificateAndKey, 2, 2> certificateAndKey;
};

// Trailing member: [3] EXPLICIT ANY OPTIONAL (absent in every record built
// here; reading it from zero bytes leaves it absent).
using VEXASNRecordTrailer = VEXASNExplicit<VEXASNAny, 2, 3>;

// The layout shared by key records and key-pair records.
class VEXASNKeyDBRecord : public VEXASNSequence {
 public:
  explicit VEXASNKeyDBRecord(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNKeyDBRecord() override;
  // Encrypted private key of alternative 0 or 2, null otherwise.
  const VEXASNEncryptedPrivateKeyInfo* getEncryptedPrivateKeyInfo() const;
  VEXASNEncryptedPrivateKeyInfo* getEncryptedPrivateKeyInfo();
  // Certificate of alternative 1 or 2, null otherwise.
  const VEXASNx509Certificate* getCertificate() const;
  VEXASNx509Certificate* getCertificate();
  bool isTrusted() const;
  bool isDefault() const;
  VEXASNInteger version;
  VEXASNKeyRecordContent content;
  VEXASNLabelString label;
  VEXASNKeyRecordFlags flags;
  VEXASNRecordTrailer trailer;
};

class VEXASNKeyRecord : public VEXASNKeyDBRecord {
 public:
  explicit VEXASNKeyRecord(VEXASNSecurityType s = VEXASN_SECURITY_NONE) : VEXASNKeyDBRecord(s) {}
  const char* getInstanceName() const override { return "VEXASNKeyRecord"; }
};

class VEXASNKeyPairRecord : public VEXASNKeyDBRecord {
 public:
  explicit VEXASNKeyPairRecord(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNKeyDBRecord(s) {}
  // The key pair of alternative 0, null when another is selected.
  const VEXASNKeyPair* getKeyPair() const;
  VEXASNKeyPair* getKeyPair();
  const char* getInstanceName() const override { return "VEXASNKeyPairRecord"; }
};

class VEXASNCRLRecord : public VEXASNSequence {
 public:
  explicit VEXASNCRLRecord(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNCRLRecord() override;
  const char* getInstanceName() const override { return "VEXASNCRLRecord"; }
  VEXASNInteger version;
  VEXASNCertificateList crl;
  VEXASNLabelString label;
  VEXASNRecordTrailer trailer;
};

class VEXASNKeyRecordContainer : public VEXASNTemplateContainer<VEXASNKeyRecord> {
 public:
  explicit VEXASNKeyRecordContainer(VEXOwnership o = VEX_OWNER) : VEXASNTemplateContainer(o) {}
};
class VEXASNKeyPairRecordContainer : public VEXASNTemplateContainer<VEXASNKeyPairRecord> {
 public:
  explicit VEXASNKeyPairRecordContainer(VEXOwnership o = VEX_OWNER) : VEXASNTemplateContainer(o) {}
};
class VEXASNCRLRecordContainer : public VEXASNTemplateContainer<VEXASNCRLRecord> {
 public:
  explicit VEXASNCRLRecordContainer(VEXOwnership o = VEX_OWNER) : VEXASNTemplateContainer(o) {}
};
class VEXASNCertificateContainer : public VEXASNTemplateContainer<VEXASNx509Certificate> {
 public:
  explicit VEXASNCertificateContainer(VEXOwnership o = VEX_OWNER) : VEXASNTemplateContainer(o) {}
};
class VEXASNCRLContainer : public VEXASNTemplateContainer<VEXASNCertificateList> {
 public:
  explicit VEXASNCRLContainer(VEXOwnership o = VEX_OWNER) : VEXASNTemplateContainer(o) {}
};
