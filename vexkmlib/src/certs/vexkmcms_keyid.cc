/*
 * Reads, computes and writes the two extensions that link a certificate to its issuer's key. The
 * issuer form of setAkid pulls the issuer's subject key identifier out with getSkid and passes it
 * to the other form, which adds an authority key identifier or edits the one present. Extension
 * values are handled as DER inside an octet string, so reading one means unwrapping the bytes and
 * then decoding them.
 */
#include "vexkmcms_keyid.h"

#include <iterator>

#include "vexasnoid.h"
#include "vexasnstatus.h"
#include "vexasnutility.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_certmaker.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";
constexpr unsigned kSkidArcs = static_cast<unsigned>(std::size(VEXASNOID::VALUE_SubjectKeyIdentifier));
constexpr unsigned kAkidArcs = static_cast<unsigned>(std::size(VEXASNOID::VALUE_AuthorityKeyIdentifier));

void check(int status, int line) { VEXASNUtility::check(status, kSrc, line); }

// AuthorityKeyIdentifier ::= SEQUENCE { keyIdentifier [0] IMPLICIT OCTET
// STRING }: written directly, so that the optional issuer names and serial
// are surely left out.
VEXBuffer keyIdOnlyDER(const VEXBuffer& id) {
  // Keeps both lengths in DER's single-byte form, which ends at 127: the largest identifier gives
  // an outer length of 122. A longer one would need another header layout.
  if (id.length() > 120) throw VEXASNException(kSrc, __LINE__, VEXASNStatus::BAD_VALUE, "key identifier");
  // A 20-byte identifier gives 30 16 80 14 and then the 20 bytes: 22 for the sequence content, 20
  // for the tagged field.
  const unsigned char head[] = {0x30, static_cast<unsigned char>(id.length() + 2), 0x80,
                                static_cast<unsigned char>(id.length())};
  VEXBuffer der(head, sizeof head);
  der.append(id.data(), id.length());
  return der;
}
}  // namespace

void getSkid(const VEXASNx509Extensions& extensions, VEXASNOctetString& keyId) {
  const VEXASNx509Extension* ext =
      VEXASNUtility::getExtension(extensions, VEXASNOID::VALUE_SubjectKeyIdentifier, kSkidArcs);
  if (ext == nullptr) throw VEXException(kSrc, __LINE__, VEXErr::SHARED_POINTER, "SKID not found");
  VEXBuffer value;
  check(ext->extnValue.get_value(value), __LINE__);
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(value), keyId);
}

void setSkid(const VEXASNSubjectPublicKeyInfo& publicKeyInfo, VEXASNx509Extensions& extensions,
             bool replace, const VEXKRYCompositeAlgorithmFactory& factory) {
  // The search is skipped when replacing; otherwise an identifier found here ends the call before
  // any hash is computed.
  if (!replace &&
      VEXASNUtility::getExtension(extensions, VEXASNOID::VALUE_SubjectKeyIdentifier, kSkidArcs) != nullptr)
    return;
  const VEXBuffer id = KMCMS_KeyIdentifierOf(publicKeyInfo, factory);
  VEXASNOctetString skid;
  check(skid.set_value(id.data(), id.length()), __LINE__);
  VEXASNUtility::setExtension(extensions, VEXASNOID::VALUE_SubjectKeyIdentifier, kSkidArcs, skid, false);
}

void setAkid(const VEXASNOctetString& keyId, VEXASNx509Extensions& extensions) {
  VEXBuffer id;
  check(keyId.get_value(id), __LINE__);
  const VEXASNx509Extension* ext =
      VEXASNUtility::getExtension(extensions, VEXASNOID::VALUE_AuthorityKeyIdentifier, kAkidArcs);
  if (ext == nullptr) {
    // The open type carries the hand-written DER as it stands, with no record class encoding it
    // again.
    VEXASNAny akid;
    const VEXBuffer der = keyIdOnlyDER(id);
    check(akid.set_value(der.data(), der.length()), __LINE__);
    VEXASNUtility::setExtension(extensions, VEXASNOID::VALUE_AuthorityKeyIdentifier, kAkidArcs, akid, false);
    return;
  }
  // The caller's own identifier keeps its issuer names and serial.
  VEXASNXAuthorityKeyID akid;
  VEXBuffer value;
  check(ext->extnValue.get_value(value), __LINE__);
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(value), akid);
  // Only the decoded copy changes here; the list keeps its old bytes until the record is written
  // back by setExtension.
  check(akid.keyIdentifier.set_value(id.data(), id.length()), __LINE__);
  VEXASNUtility::setExtension(extensions, VEXASNOID::VALUE_AuthorityKeyIdentifier, kAkidArcs, akid, false);
}

void setAkid(const VEXASNx509Certificate& issuer, VEXASNx509Extensions& extensions) {
  const auto& outer = issuer.tbsCertificate.extensions;
  // The optional field has to be present before its children are counted. An absent and an empty
  // list are treated alike, and the new certificate then gets no authority key identifier from
  // here.
  if (!outer.is_present() || outer.inner.get_child_count() == 0) {
    if (vexkm::traceOn(vexkm::kLevelInfo)) KMTrace_InfoText(kSrc, __LINE__, "no issuer extensions");
    return;
  }
  // Tested before getSkid, which throws when the identifier is missing; here that is an ordinary
  // case which leaves the extensions unchanged.
  if (VEXASNUtility::getExtension(outer.inner, VEXASNOID::VALUE_SubjectKeyIdentifier, kSkidArcs) == nullptr) {
    if (vexkm::traceOn(vexkm::kLevelInfo)) KMTrace_InfoText(kSrc, __LINE__, "no SKID found");
    return;
  }
  VEXASNOctetString keyId;
  getSkid(outer.inner, keyId);
  setAkid(keyId, extensions);
}
