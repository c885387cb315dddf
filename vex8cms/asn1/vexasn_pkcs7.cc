// PKCS#7 messages: content chosen by content type.
#include "vexasnoid.h"
#include "vexasnpkcs7.h"

using namespace VEXASNStatus;

namespace {
// Lays out the PKCS#7 messages and ties each message's content to its content type. The
// constructors register fields in encoding order and set implicit context tags and optional flags.
// When a typed message is decoded, the content type is read first, turned into the index of a
// choice alternative and passed to expect, so that the content read next must be of that kind.
// When it is encoded, the selected alternative is compared with the type before anything is
// written. The index functions and the registration order of the choices must therefore change
// together.
void implicitTag(VEXASNObject& o, unsigned n) {
  o.set_class(VEXASNClass::CONTEXT);
  o.set_tag(n);
}
// Must differ from -1, which in expected_ leaves the choice open to every alternative; this value
// closes it to all of them.
constexpr int kNoneAdmitted = -2;

// The numbers are positions in the registration order of VEXASNPKCS7InnerContent. signedData is
// not among them, so it gives kNoneAdmitted, as does an absent or unknown type.
int innerIndex(const VEXASNObjectID& t) {
  if (t.is_equal(VEXASNOID::VALUE_PKCS7_Data)) return 0;
  if (t.is_equal(VEXASNOID::VALUE_PKCS7_DigestedData)) return 1;
  if (t.is_equal(VEXASNOID::VALUE_PKCS7_EncryptedData)) return 2;
  if (t.is_equal(VEXASNOID::VALUE_PKCS7_EnvelopedData)) return 3;
  return kNoneAdmitted;
}
}  // namespace

VEXASNIssuerAndSerialNumber::VEXASNIssuerAndSerialNumber(VEXASNSecurityType s)
    : VEXASNSequence(s) {
  register_child(&issuer);
  register_child(&serialNumber);
}
VEXASNIssuerAndSerialNumber::~VEXASNIssuerAndSerialNumber() = default;

// Both attribute sets may be missing. authenticatedAttributes stands between the two algorithms,
// the place it has in the encoding.
VEXASNPKCS7SignerInfo::VEXASNPKCS7SignerInfo(VEXASNSecurityType s) : VEXASNSequence(s) {
  authenticatedAttributes.set_optional(true);
  unauthenticatedAttributes.set_optional(true);
  register_child(&version);
  register_child(&issuerAndSerialNumber);
  register_child(&digestAlgorithm);
  register_child(&authenticatedAttributes);
  register_child(&digestEncryptionAlgorithm);
  register_child(&encryptedDigest);
  register_child(&unauthenticatedAttributes);
}
VEXASNPKCS7SignerInfo::~VEXASNPKCS7SignerInfo() = default;

VEXASNRecipientInfo::VEXASNRecipientInfo(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&version);
  register_child(&issuerAndSerialNumber);
  register_child(&keyEncryptionAlgorithm);
  register_child(&encryptedKey);
}
VEXASNRecipientInfo::~VEXASNRecipientInfo() = default;

VEXASNPKCS7EncryptedContentInfo::VEXASNPKCS7EncryptedContentInfo(VEXASNSecurityType s)
    : VEXASNSequence(s) {
  // Context tag 0 replaces the content's own tag. The field is optional because the ciphertext may
  // be carried outside the message.
  implicitTag(encryptedContent, 0);
  encryptedContent.set_optional(true);
  register_child(&contentType);
  register_child(&contentEncryptionAlgorithm);
  register_child(&encryptedContent);
}
VEXASNPKCS7EncryptedContentInfo::~VEXASNPKCS7EncryptedContentInfo() = default;

VEXASNPKCS7EncryptedData::VEXASNPKCS7EncryptedData(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&version);
  register_child(&encryptedContentInfo);
}
VEXASNPKCS7EncryptedData::~VEXASNPKCS7EncryptedData() = default;

VEXASNPKCS7EnvelopedData::VEXASNPKCS7EnvelopedData(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&version);
  register_child(&recipientInfos);
  register_child(&encryptedContentInfo);
}
VEXASNPKCS7EnvelopedData::~VEXASNPKCS7EnvelopedData() = default;

VEXASNPKCS7DataContentInfo::VEXASNPKCS7DataContentInfo(VEXASNSecurityType s) : VEXASNSequence(s) {
  content.set_optional(true);
  register_child(&contentType);
  register_child(&content);
}
VEXASNPKCS7DataContentInfo::~VEXASNPKCS7DataContentInfo() = default;

// The type is compared only after the whole sequence has been decoded, so on CONTENT_TYPE_MISMATCH
// the members already hold the values read.
int VEXASNPKCS7DataContentInfo::decode_value(VEXASNCBuffer& in, size_t len) {
  int rc = VEXASNSequence::decode_value(in, len);
  if (rc == 0 && !contentType.is_equal(VEXASNOID::VALUE_PKCS7_Data)) return CONTENT_TYPE_MISMATCH;
  return rc;
}

VEXASNPKCS7DigestedData::VEXASNPKCS7DigestedData(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&version);
  register_child(&digestAlgorithm);
  register_child(&contentInfo);
  register_child(&digest);
}
VEXASNPKCS7DigestedData::~VEXASNPKCS7DigestedData() = default;

// ---- typed content -------------------------------------------------------------

int VEXASNPKCS7TypedChoice::choose(const VEXASNHeader& h) const {
  // Returning -1 means that no alternative fits the header.
  if (expected_ == kNoneAdmitted) return -1;
  // Any other negative value means no expectation, and the tag alone decides.
  if (expected_ < 0) return VEXASNChoice::choose(h);
  const VEXASNObject* alt = get_child(static_cast<unsigned>(expected_));
  // With an expected type, a header that would suit another alternative is still refused.
  return alt != nullptr && alt->accepts(h) ? expected_ : -1;
}

// Looks at the header before the base class does, so that content of the wrong kind is reported as
// CONTENT_TYPE_MISMATCH. parse_header does not move in, so the base read starts at the same tag.
// Empty input skips the check and leaves the question of absence to the base class.
int VEXASNPKCS7TypedChoice::read(VEXASNCBuffer& in) {
  if (in.remaining() > 0 && expected_ != -1) {
    VEXASNHeader h;
    int rc = parse_header(in, h);
    if (rc != 0) return rc;
    if (choose(h) < 0) return CONTENT_TYPE_MISMATCH;
  }
  return VEXASNChoice::read(in);
}

// innerIndex counts on this order: data 0, digestedData 1, encryptedData 2, envelopedData 3.
VEXASNPKCS7InnerContent::VEXASNPKCS7InnerContent(VEXASNSecurityType s)
    : VEXASNPKCS7TypedChoice(s) {
  register_child(&data);
  register_child(&digestedData);
  register_child(&encryptedData);
  register_child(&envelopedData);
}
VEXASNPKCS7InnerContent::~VEXASNPKCS7InnerContent() = default;

VEXASNPKCS7InnerContentInfo::VEXASNPKCS7InnerContentInfo(VEXASNSecurityType s)
    : VEXASNSequence(s) {
  content.set_optional(true);
  register_child(&contentType);
  register_child(&content);
}
VEXASNPKCS7InnerContentInfo::~VEXASNPKCS7InnerContentInfo() = default;

// Works on a copy of the cursor limited to len octets, so a field cannot read past this sequence.
// in moves only on success; after an error it still stands at the start of the contents.
int VEXASNPKCS7InnerContentInfo::decode_value(VEXASNCBuffer& in, size_t len) {
  if (len > in.remaining()) return TRUNCATED;
  VEXASNCBuffer c(in);
  c.set_remaining(len);
  int rc = contentType.read(c);
  if (rc != 0) return rc;
  int idx = innerIndex(contentType);
  // Any content type may be named when no content follows (a certificate
  // list names signedData itself, CMS names its own types); content of a
  // type the codec does not carry is refused.
  if (idx == kNoneAdmitted && c.remaining() == 0) {
    in.advance(len);
    return OK;
  }
  if (idx == kNoneAdmitted) return CONTENT_TYPE_MISMATCH;
  // Must come before content.read, which consults the expected index to accept or refuse the
  // header.
  content.inner.expect(idx);
  rc = content.read(c);
  if (rc != 0) return rc;
  // Octets left inside the sequence after its two fields are an error, not ignored.
  if (c.remaining() != 0) return TRAILING_DATA;
  in.advance(len);
  return OK;
}

// Refuses a present content whose alternative does not belong to contentType, before out is
// touched. Absent content passes, whatever the type.
int VEXASNPKCS7InnerContentInfo::encode_value(VEXASNBuffer& out) const {
  if (content.is_present() && content.inner.selected() != innerIndex(contentType))
    return CONTENT_TYPE_MISMATCH;
  return VEXASNSequence::encode_value(out);
}

// certificates and crls are both optional and would look alike by position, so context tags 0 and
// 1 tell them apart.
VEXASNSignedData::VEXASNSignedData(VEXASNSecurityType s) : VEXASNSequence(s) {
  implicitTag(certificates, 0);
  certificates.set_optional(true);
  implicitTag(crls, 1);
  crls.set_optional(true);
  register_child(&version);
  register_child(&digestAlgorithms);
  register_child(&contentInfo);
  register_child(&certificates);
  register_child(&crls);
  register_child(&signerInfos);
}
VEXASNSignedData::~VEXASNSignedData() = default;

// The position of each child must equal its constant as returned by content_index, because choose
// uses that number in get_child. The order differs from the inner choice: encryptedData comes
// second here and third there.
VEXASNPKCS7Content::VEXASNPKCS7Content(VEXASNSecurityType s) : VEXASNPKCS7TypedChoice(s) {
  register_child(&data);
  register_child(&encryptedData);
  register_child(&digestedData);
  register_child(&signedData);
  register_child(&envelopedData);
  register_child(&other);
}
VEXASNPKCS7Content::~VEXASNPKCS7Content() = default;

VEXASNPKCS7::VEXASNPKCS7(VEXASNSecurityType s) : VEXASNSequence(s) {
  content.set_optional(true);
  register_child(&contentType);
  register_child(&content);
}
VEXASNPKCS7::~VEXASNPKCS7() = default;

// Unlike innerIndex, an unknown type is not refused but mapped to OTHER, so such a message can
// still be read through the alternative other.
int VEXASNPKCS7::content_index(const VEXASNObjectID& t) {
  if (t.is_equal(VEXASNOID::VALUE_PKCS7_Data)) return VEXASNPKCS7Content::DATA;
  if (t.is_equal(VEXASNOID::VALUE_PKCS7_EncryptedData)) return VEXASNPKCS7Content::ENCRYPTED_DATA;
  if (t.is_equal(VEXASNOID::VALUE_PKCS7_DigestedData)) return VEXASNPKCS7Content::DIGESTED_DATA;
  if (t.is_equal(VEXASNOID::VALUE_PKCS7_SignedData)) return VEXASNPKCS7Content::SIGNED_DATA;
  if (t.is_equal(VEXASNOID::VALUE_PKCS7_EnvelopedData)) return VEXASNPKCS7Content::ENVELOPED_DATA;
  return VEXASNPKCS7Content::OTHER;
}

// Follows the same steps as the inner content info: a limited copy of the cursor, type,
// expectation, content, then a check for leftovers.
int VEXASNPKCS7::decode_value(VEXASNCBuffer& in, size_t len) {
  if (len > in.remaining()) return TRUNCATED;
  VEXASNCBuffer c(in);
  c.set_remaining(len);
  int rc = contentType.read(c);
  if (rc != 0) return rc;
  // Sets the expectation afresh on every decode, so one left from an earlier message cannot steer
  // this one.
  content.inner.expect(content_index(contentType));
  rc = content.read(c);
  if (rc != 0) return rc;
  if (c.remaining() != 0) return TRAILING_DATA;
  in.advance(len);
  return OK;
}

// Catches a contentType changed after the content was chosen, or the reverse, before any octet is
// written.
int VEXASNPKCS7::encode_value(VEXASNBuffer& out) const {
  if (content.is_present() && content.inner.selected() != content_index(contentType))
    return CONTENT_TYPE_MISMATCH;
  return VEXASNSequence::encode_value(out);
}

// The type is fixed, so it is filled in here and a caller building a message need only supply the
// content.
VEXASNSignedDataContentInfo::VEXASNSignedDataContentInfo(VEXASNSecurityType s)
    : VEXASNSequence(s) {
  register_child(&contentType);
  register_child(&content);
  contentType.set_value(VEXASNOID::VALUE_PKCS7_SignedData);
}
VEXASNSignedDataContentInfo::~VEXASNSignedDataContentInfo() = default;

int VEXASNSignedDataContentInfo::decode_value(VEXASNCBuffer& in, size_t len) {
  if (len > in.remaining()) return TRUNCATED;
  VEXASNCBuffer c(in);
  c.set_remaining(len);
  int rc = contentType.read(c);
  if (rc != 0) return rc;
  // Checked before the content is read, so a message of another type fails here and leaves content
  // untouched.
  if (!contentType.is_equal(VEXASNOID::VALUE_PKCS7_SignedData)) return CONTENT_TYPE_MISMATCH;
  rc = content.read(c);
  if (rc != 0) return rc;
  if (c.remaining() != 0) return TRAILING_DATA;
  in.advance(len);
  return OK;
}
