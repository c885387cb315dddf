// PKCS#10, PKCS#8, attributes and algorithm parameters.
#include "vexasnoid.h"
#include "vexasnpkcs.h"

using namespace VEXASNStatus;

// Lays out the ASN.1 structures for certification requests, private and public keys, attributes
// and algorithm parameters. Each constructor registers its members as children of a SEQUENCE or
// CHOICE, and the base classes are handed the work of reading and writing them. Registration order
// is the order of the fields in the encoding, so it must not be changed. Optional flags, accepted
// tags and default values are also set up in the constructors.
VEXASNAttribute::VEXASNAttribute(VEXASNSecurityType s) : VEXASNSequence(s) {
  values.set_accepted_tag(VEXASNClass::UNIVERSAL, VEXASNTag::SET);
  register_child(&type);
  register_child(&values);
}
VEXASNAttribute::~VEXASNAttribute() = default;

// Writes nothing for an optional list that is both empty and absent. A list that is not optional,
// or is present though empty, still goes to the SET OF writer.
int VEXASNAttributes::write(VEXASNBuffer& out) const {
  if (is_optional() && get_child_count() == 0 && !is_present()) return OK;
  return VEXASNSetOf<VEXASNAttribute>::write(out);
}

// Linear search returning the first attribute of that type. The pointer refers to an element of
// this list, so the caller does not own it. Arcs that cannot be encoded match nothing and give
// nullptr.
VEXASNAttribute* VEXASNAttributes::find(const unsigned long* arcs, unsigned count) const {
  for (unsigned i = 0; i < get_child_count(); ++i)
    if (get(i)->type.is_equal(arcs, count)) return get(i);
  return nullptr;
}

VEXASNCertificationRequestInfo::VEXASNCertificationRequestInfo(VEXASNSecurityType s)
    : VEXASNSequence(s) {
  register_child(&version);
  register_child(&subject);
  register_child(&subjectPKInfo);
  register_child(&attributes);
}
VEXASNCertificationRequestInfo::~VEXASNCertificationRequestInfo() = default;

VEXASNCertificationRequest::VEXASNCertificationRequest(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&certificationRequestInfo);
  register_child(&signatureAlgorithm);
  register_child(&signature);
}
VEXASNCertificationRequest::~VEXASNCertificationRequest() = default;

// The level s reaches only privateKey here, while the sequence itself starts with
// VEXASN_SECURITY_NONE. The set_secure call at the end applies whatever s is, and comes after the
// four children are registered.
VEXASNPrivateKeyInfo::VEXASNPrivateKeyInfo(VEXASNSecurityType s)
    : VEXASNSequence(VEXASN_SECURITY_NONE), privateKey(s) {
  attributes.set_optional(true);
  attributes.invalidate_value(2);
  register_child(&version);
  register_child(&privateKeyAlgorithm);
  register_child(&privateKey);
  register_child(&attributes);
  // Private-key bytes: every buffer of this object is wiped when released.
  set_secure(true);
}
VEXASNPrivateKeyInfo::~VEXASNPrivateKeyInfo() = default;

VEXASNEncryptedPrivateKeyInfo::VEXASNEncryptedPrivateKeyInfo(VEXASNSecurityType s)
    : VEXASNSequence(s) {
  register_child(&encryptionAlgorithm);
  register_child(&encryptedData);
}
VEXASNEncryptedPrivateKeyInfo::~VEXASNEncryptedPrivateKeyInfo() = default;

VEXASNRSAPublicKey::VEXASNRSAPublicKey(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&modulus);
  register_child(&publicExponent);
}
VEXASNRSAPublicKey::~VEXASNRSAPublicKey() = default;

// A new object starts with the defaults of RSASSA-PSS: SHA-1, MGF1 over SHA-1, a salt of 20 octets
// and trailer field 1. For each field the default is set first and then applied.
VEXASNRSASSAPssParms::VEXASNRSASSAPssParms(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&hashAlgorithm);
  VEXASNAlgorithmID sha1;
  sha1.algorithm.set_value(VEXASNOID::VALUE_SHA1DigestAlgorithm);
  hashAlgorithm.inner.set_default_value(sha1);
  hashAlgorithm.apply_default();

  register_child(&maskGenAlgorithm);
  VEXASNAlgorithmID mgf1;
  mgf1.algorithm.set_value(VEXASNOID::VALUE_MGF1);
  // MGF1 takes its hash as a parameter, so sha1 must already carry its algorithm here.
  mgf1.parameters.set_value(sha1);
  maskGenAlgorithm.inner.set_default_value(mgf1);
  maskGenAlgorithm.apply_default();

  register_child(&saltLength);
  VEXASNInteger twenty;
  twenty.set_value(20L);
  saltLength.inner.set_default_value(twenty);
  saltLength.apply_default();

  register_child(&trailerField);
  VEXASNInteger one;
  one.set_value(1L);
  trailerField.inner.set_default_value(one);
  trailerField.apply_default();
  check_valid(false);
}
VEXASNRSASSAPssParms::~VEXASNRSASSAPssParms() = default;

VEXASNDssParms::VEXASNDssParms(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&p);
  register_child(&q);
  register_child(&g);
}
VEXASNDssParms::~VEXASNDssParms() = default;

VEXASNDHParms::VEXASNDHParms(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&p);
  register_child(&g);
}
VEXASNDHParms::~VEXASNDHParms() = default;

// The alternatives are told apart by their tag. specifiedCurve is narrowed to a universal SEQUENCE
// so that it cannot claim the header of a named or implicit curve.
VEXASNECParameters::VEXASNECParameters(VEXASNSecurityType s) : VEXASNChoice(s) {
  specifiedCurve.set_accepted_tag(VEXASNClass::UNIVERSAL, VEXASNTag::SEQUENCE);
  register_child(&namedCurve);
  register_child(&implicitCurve);
  register_child(&specifiedCurve);
}
VEXASNECParameters::~VEXASNECParameters() = default;

VEXASNPublicKeyAndChallenge::VEXASNPublicKeyAndChallenge(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&spki);
  register_child(&challenge);
}
VEXASNPublicKeyAndChallenge::~VEXASNPublicKeyAndChallenge() = default;

// Same outline as a certification request: the signed part, then the algorithm, then the
// signature.
VEXASNSignedPublicKeyAndChallenge::VEXASNSignedPublicKeyAndChallenge(VEXASNSecurityType s)
    : VEXASNSequence(s) {
  register_child(&publicKeyAndChallenge);
  register_child(&signatureAlgorithm);
  register_child(&signature);
}
VEXASNSignedPublicKeyAndChallenge::~VEXASNSignedPublicKeyAndChallenge() = default;
