// Key-database records and labels.
#include "vexasnkeydb.h"

using namespace VEXASNStatus;

// The registration order fixes the numbers select takes: 0 for utf8, 1 for visible, 2 for bmp.
VEXASNLabelString::VEXASNLabelString(VEXASNSecurityType s) : VEXASNChoice(s) {
  register_child(&utf8);
  register_child(&visible);
  register_child(&bmp);
}
VEXASNLabelString::~VEXASNLabelString() = default;

// New labels are stored in the visible alternative. The text is converted first, so if that fails
// the earlier selection stays as it was.
int VEXASNLabelString::set_value(const char* text) {
  if (text == nullptr) return BAD_PARAMETER;
  int rc = visible.set_value_UTF8(text, std::strlen(text));
  if (rc != 0) return rc;
  return select(1);
}

int VEXASNLabelString::get_value(std::string& out) const {
  // Whichever string type was decoded is read through the common base. With nothing selected the
  // cast gives null, reported as NO_VALUE.
  const auto* s = dynamic_cast<const VEXASNCharString*>(get_selected());
  if (s == nullptr) return NO_VALUE;
  return s->get_value_UTF8(out);
}

VEXASNKeyPair::VEXASNKeyPair(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&certificationRequest);
  register_child(&privateKey);
}
VEXASNKeyPair::~VEXASNKeyPair() = default;

VEXASNCertificateAndKey::VEXASNCertificateAndKey(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&certificate);
  register_child(&privateKey);
}
VEXASNCertificateAndKey::~VEXASNCertificateAndKey() = default;

// This order must agree with the KEY_PAIR, CERTIFICATE and CERTIFICATE_AND_KEY numbers, because
// the record getters compare them with selected().
VEXASNKeyRecordContent::VEXASNKeyRecordContent(VEXASNSecurityType s) : VEXASNChoice(s) {
  register_child(&keyPair);
  register_child(&certificate);
  register_child(&certificateAndKey);
}
VEXASNKeyRecordContent::~VEXASNKeyRecordContent() = default;

// The members are registered in the order of their encoding. Only trailer may be missing from a
// record.
VEXASNKeyDBRecord::VEXASNKeyDBRecord(VEXASNSecurityType s) : VEXASNSequence(s) {
  trailer.set_optional(true);
  register_child(&version);
  register_child(&content);
  register_child(&label);
  register_child(&flags);
  register_child(&trailer);
}
VEXASNKeyDBRecord::~VEXASNKeyDBRecord() = default;

// Returns a pointer into this record, not a copy, so it lasts no longer than the record and its
// current content. A record holding just a certificate has no private key and gives null.
const VEXASNEncryptedPrivateKeyInfo* VEXASNKeyDBRecord::getEncryptedPrivateKeyInfo() const {
  switch (content.selected()) {
    case VEXASNKeyRecordContent::KEY_PAIR: return &content.keyPair.inner.privateKey;
    case VEXASNKeyRecordContent::CERTIFICATE_AND_KEY:
      return &content.certificateAndKey.inner.privateKey;
    default: return nullptr;
  }
}

// Reuses the const version; the cast removes only the const added for that call.
VEXASNEncryptedPrivateKeyInfo* VEXASNKeyDBRecord::getEncryptedPrivateKeyInfo() {
  return const_cast<VEXASNEncryptedPrivateKeyInfo*>(
      static_cast<const VEXASNKeyDBRecord*>(this)->getEncryptedPrivateKeyInfo());
}

// The counterpart for certificates: a key-pair record holds a request instead of a certificate and
// gives null.
const VEXASNx509Certificate* VEXASNKeyDBRecord::getCertificate() const {
  switch (content.selected()) {
    case VEXASNKeyRecordContent::CERTIFICATE: return &content.certificate.inner;
    case VEXASNKeyRecordContent::CERTIFICATE_AND_KEY:
      return &content.certificateAndKey.inner.certificate;
    default: return nullptr;
  }
}

VEXASNx509Certificate* VEXASNKeyDBRecord::getCertificate() {
  return const_cast<VEXASNx509Certificate*>(
      static_cast<const VEXASNKeyDBRecord*>(this)->getCertificate());
}

// Flags that cannot be read count as not set, so the answer is then false.
bool VEXASNKeyDBRecord::isTrusted() const {
  long f = 0;
  return flags.get_value(f) == 0 && (f & VEXASNKeyRecordFlags::TRUSTED) != 0;
}

bool VEXASNKeyDBRecord::isDefault() const {
  long f = 0;
  return flags.get_value(f) == 0 && (f & VEXASNKeyRecordFlags::DEFAULT_KEY) != 0;
}

// Gives null unless the content is a key pair; a record with certificate and key does not count as
// one.
const VEXASNKeyPair* VEXASNKeyPairRecord::getKeyPair() const {
  return content.selected() == VEXASNKeyRecordContent::KEY_PAIR ? &content.keyPair.inner : nullptr;
}

VEXASNKeyPair* VEXASNKeyPairRecord::getKeyPair() {
  return content.selected() == VEXASNKeyRecordContent::KEY_PAIR ? &content.keyPair.inner : nullptr;
}

// Laid out like a key record, but with a CRL as content and no flags.
VEXASNCRLRecord::VEXASNCRLRecord(VEXASNSecurityType s) : VEXASNSequence(s) {
  trailer.set_optional(true);
  register_child(&version);
  register_child(&crl);
  register_child(&label);
  register_child(&trailer);
}
VEXASNCRLRecord::~VEXASNCRLRecord() = default;
