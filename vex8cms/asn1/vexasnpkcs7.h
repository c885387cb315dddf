// PKCS#7 (RFC 2315) message classes. A ContentInfo's content is chosen by
// its contentType: content that does not match the type is an error.
#pragma once
#include "vexasnpkcs.h"

// Models PKCS#7 messages as sequences, sets and choices that hold their parts by value, so
// building an outer object also builds every alternative of its choices. Control follows the
// content type: a ContentInfo learns its contentType first, that type fixes the alternative
// through expect, and only then can the content be read. Because members are held by value,
// nesting is finite: SignedData contains an inner ContentInfo whose choice has no SignedData
// alternative, and DigestedData contains one limited to plain data. Issuer name plus serial number
// is the key that ties signers and recipients to certificates.
class VEXASNIssuerAndSerialNumber : public VEXASNSequence {
 public:
  explicit VEXASNIssuerAndSerialNumber(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNIssuerAndSerialNumber() override;
  VEXASNx500Name issuer;
  VEXASNInteger serialNumber;
};

class VEXASNPKCS7SignerInfo : public VEXASNSequence {
 public:
  explicit VEXASNPKCS7SignerInfo(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNPKCS7SignerInfo() override;
  VEXASNInteger version;
  VEXASNIssuerAndSerialNumber issuerAndSerialNumber;
  VEXASNAlgorithmID digestAlgorithm;
  // The implicit tag replaces the SET identifier, so the field starts with A0 in the message.
  // PKCS#7 computes the signature over these attributes with the ordinary SET OF identifier 31, so
  // the bytes as they stand in the message are not the bytes to hash.
  VEXASNImplicit<VEXASNAttributes, 2, 0> authenticatedAttributes;  // OPTIONAL
  VEXASNAlgorithmID digestEncryptionAlgorithm;
  VEXASNOctetString encryptedDigest;
  // Tag [1] tells this set from the authenticated one. The signer's signature does not cover it,
  // so its contents can change without breaking that signature.
  VEXASNImplicit<VEXASNAttributes, 2, 1> unauthenticatedAttributes;  // OPTIONAL
};

class VEXASNRecipientInfo : public VEXASNSequence {
 public:
  explicit VEXASNRecipientInfo(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNRecipientInfo() override;
  VEXASNInteger version;
  VEXASNIssuerAndSerialNumber issuerAndSerialNumber;
  VEXASNAlgorithmID keyEncryptionAlgorithm;
  VEXASNOctetString encryptedKey;
};

class VEXASNPKCS7DigestAlgorithms : public VEXASNSetOf<VEXASNAlgorithmID> {
 public:
  using VEXASNSetOf<VEXASNAlgorithmID>::VEXASNSetOf;
};
class VEXASNPKCS7SignerInfos : public VEXASNSetOf<VEXASNPKCS7SignerInfo> {
 public:
  using VEXASNSetOf<VEXASNPKCS7SignerInfo>::VEXASNSetOf;
};
class VEXASNPKCS7RecipientInfos : public VEXASNSetOf<VEXASNRecipientInfo> {
 public:
  using VEXASNSetOf<VEXASNRecipientInfo>::VEXASNSetOf;
};
// Certificate and CRL sets: producers commonly write them in chain order,
// not DER order; the received order is accepted and kept.
class VEXASNPKCS7Certificates : public VEXASNSetOf<VEXASNx509Certificate> {
 public:
  explicit VEXASNPKCS7Certificates(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNSetOf<VEXASNx509Certificate>(s) {
    // DER sorts the elements of a SET OF by their encodings, and a chain written leaf first can
    // break that order.
    set_lenient_order(true);
  }
};
class VEXASNPKCS7CRLs : public VEXASNSetOf<VEXASNCertificateList> {
 public:
  explicit VEXASNPKCS7CRLs(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNSetOf<VEXASNCertificateList>(s) {
    set_lenient_order(true);
  }
};

class VEXASNPKCS7EncryptedContentInfo : public VEXASNSequence {
 public:
  explicit VEXASNPKCS7EncryptedContentInfo(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNPKCS7EncryptedContentInfo() override;
  VEXASNObjectID contentType;
  VEXASNAlgorithmID contentEncryptionAlgorithm;
  // Absent and empty differ: an absent field writes nothing, while a present empty string writes
  // 80 00. Absent means the ciphertext travels outside the message.
  VEXASNOctetString encryptedContent;  // [0] IMPLICIT, OPTIONAL
};

class VEXASNPKCS7EncryptedData : public VEXASNSequence {
 public:
  explicit VEXASNPKCS7EncryptedData(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNPKCS7EncryptedData() override;
  VEXASNInteger version;
  VEXASNPKCS7EncryptedContentInfo encryptedContentInfo;
};

class VEXASNPKCS7EnvelopedData : public VEXASNSequence {
 public:
  explicit VEXASNPKCS7EnvelopedData(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNPKCS7EnvelopedData() override;
  VEXASNInteger version;
  VEXASNPKCS7RecipientInfos recipientInfos;
  VEXASNPKCS7EncryptedContentInfo encryptedContentInfo;
};

// ContentInfo holding data only (inside DigestedData).
class VEXASNPKCS7DataContentInfo : public VEXASNSequence {
 public:
  explicit VEXASNPKCS7DataContentInfo(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNPKCS7DataContentInfo() override;
  int decode_value(VEXASNCBuffer& in, size_t len) override;
  VEXASNObjectID contentType;
  // The explicit tag wraps the whole OCTET STRING: three data bytes become A0 05 04 03 followed by
  // the bytes.
  VEXASNExplicit<VEXASNOctetString, 2, 0> content;  // OPTIONAL
};

class VEXASNPKCS7DigestedData : public VEXASNSequence {
 public:
  explicit VEXASNPKCS7DigestedData(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNPKCS7DigestedData() override;
  VEXASNInteger version;
  VEXASNAlgorithmID digestAlgorithm;
  VEXASNPKCS7DataContentInfo contentInfo;
  VEXASNOctetString digest;
};

// A CHOICE whose alternative is fixed by a content type before reading.
class VEXASNPKCS7TypedChoice : public VEXASNChoice {
 public:
  explicit VEXASNPKCS7TypedChoice(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNChoice(s) {}
  // Call this before read. The index stays until the next call, so an object reused for another
  // content type needs a new one.
  void expect(int index) { expected_ = index; }
  int read(VEXASNCBuffer& in) override;

 protected:
  // The header alone cannot decide: digested, encrypted and enveloped data all begin with the same
  // SEQUENCE identifier, 30.
  int choose(const VEXASNHeader& h) const override;
  // -1 is no valid index and stands for no expectation set.
  int expected_ = -1;
};

// Content of the ContentInfo inside SignedData.
class VEXASNPKCS7InnerContent : public VEXASNPKCS7TypedChoice {
 public:
  explicit VEXASNPKCS7InnerContent(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNPKCS7InnerContent() override;
  VEXASNOctetString data;
  VEXASNPKCS7DigestedData digestedData;
  VEXASNPKCS7EncryptedData encryptedData;
  VEXASNPKCS7EnvelopedData envelopedData;
};

class VEXASNPKCS7InnerContentInfo : public VEXASNSequence {
 public:
  explicit VEXASNPKCS7InnerContentInfo(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNPKCS7InnerContentInfo() override;
  int decode_value(VEXASNCBuffer& in, size_t len) override;
  int encode_value(VEXASNBuffer& out) const override;
  VEXASNObjectID contentType;
  VEXASNExplicit<VEXASNPKCS7InnerContent, 2, 0> content;  // OPTIONAL
};

class VEXASNSignedData : public VEXASNSequence {
 public:
  explicit VEXASNSignedData(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNSignedData() override;
  const char* getInstanceName() const override { return "VEXASNSignedData"; }
  VEXASNInteger version;
  VEXASNPKCS7DigestAlgorithms digestAlgorithms;
  VEXASNPKCS7InnerContentInfo contentInfo;
  // Unlike the attribute sets, the tag is not part of the type here; it has to be set on the
  // object, as for crls. The two tags tell the optional sets apart when one is missing.
  VEXASNPKCS7Certificates certificates;  // [0] IMPLICIT, OPTIONAL
  VEXASNPKCS7CRLs crls;                  // [1] IMPLICIT, OPTIONAL
  VEXASNPKCS7SignerInfos signerInfos;
};

// Any other content, kept as its encoding.
class VEXASNPKCS7OtherContent : public VEXASNAny {
 public:
  using VEXASNAny::VEXASNAny;
};

// Content CHOICE of VEXASNPKCS7, by content type.
class VEXASNPKCS7Content : public VEXASNPKCS7TypedChoice {
 public:
  // Values follow the member order below, not the last arc of the content type: signedData ends in
  // arc 2 but is 3 here. signedAndEnvelopedData has no entry, so it counts as OTHER. The inner
  // choice declares its members in a different order, so do not reuse these numbers there.
  enum { DATA = 0, ENCRYPTED_DATA = 1, DIGESTED_DATA = 2, SIGNED_DATA = 3, ENVELOPED_DATA = 4,
         OTHER = 5 };
  explicit VEXASNPKCS7Content(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNPKCS7Content() override;
  VEXASNOctetString data;
  VEXASNPKCS7EncryptedData encryptedData;
  VEXASNPKCS7DigestedData digestedData;
  VEXASNSignedData signedData;
  VEXASNPKCS7EnvelopedData envelopedData;
  VEXASNPKCS7OtherContent other;
};

// ContentInfo { contentType, content [0] EXPLICIT ANY DEFINED BY contentType OPTIONAL }
class VEXASNPKCS7 : public VEXASNSequence {
 public:
  explicit VEXASNPKCS7(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNPKCS7() override;
  int decode_value(VEXASNCBuffer& in, size_t len) override;
  int encode_value(VEXASNBuffer& out) const override;
  // Alternative index of a content type (OTHER for types not listed).
  static int content_index(const VEXASNObjectID& type);
  const char* getInstanceName() const override { return "VEXASNPKCS7"; }
  VEXASNObjectID contentType;
  VEXASNExplicit<VEXASNPKCS7Content, 2, 0> content;  // OPTIONAL
};

// ContentInfo of type signedData holding a VEXASNSignedData.
class VEXASNSignedDataContentInfo : public VEXASNSequence {
 public:
  explicit VEXASNSignedDataContentInfo(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNSignedDataContentInfo() override;
  int decode_value(VEXASNCBuffer& in, size_t len) override;
  const char* getInstanceName() const override { return "VEXASNSignedDataContentInfo"; }
  VEXASNObjectID contentType;
  // Typed directly as SignedData, with no choice to steer, so this class fits only where the
  // content type must be signedData.
  VEXASNExplicit<VEXASNSignedData, 2, 0> content;
};
