// Key pairs made on the token: the private key is created sensitive and not
// extractable, so that it can only ever be used there.
#include <openssl/ec.h>
#include <openssl/objects.h>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexpkcs11module.h"
#include "vexpkcs11objects.h"
#include "vexslotdatastore.h"

namespace {
// Generates RSA and EC key pairs through PKCS#11 and returns the private half as a
// VEXTokenPrivateKey. Both generators refuse a store that is not writable, check their arguments,
// refuse a label that a private key already has, and fill one attribute template for each half.
// They then generate under the lock and read the new key back by its handle. Both halves get the
// same label and, when given, the same ID, by which getPublicKeyInfo later finds the public one.
constexpr const char* kSrc = "vex8cms/src/vexslotdatastore_keygen";

using vexp11::Attr;
using vexp11::boolAttr;
using vexp11::bytesAttr;
using vexp11::ulongAttr;

const CK_ULONG kClassPublic = CKO_PUBLIC_KEY;
const CK_ULONG kClassPrivate = CKO_PRIVATE_KEY;
const CK_BBOOL kTrue = CK_TRUE;
const CK_BBOOL kFalse = CK_FALSE;

// The DER OID of a named curve, as CKA_EC_PARAMS takes it.
VEXBuffer curveParams(const char* curve) {
  // Names are tried as NIST names first, then as OpenSSL short names, so "P-256" and "prime256v1"
  // give the same NID. A null curve skips both lookups and ends, like an unknown name, in the
  // exception below.
  int nid = curve != nullptr ? EC_curve_nist2nid(curve) : NID_undef;
  if (nid == NID_undef && curve != nullptr) nid = OBJ_sn2nid(curve);
  ASN1_OBJECT* oid = nid != NID_undef ? OBJ_nid2obj(nid) : nullptr;
  int n = oid != nullptr ? i2d_ASN1_OBJECT(oid, nullptr) : 0;
  if (n <= 0) throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "unknown curve");
  VEXBuffer out(static_cast<size_t>(n));
  // i2d advances the pointer it writes through, so it gets the copy p. The first call only
  // measured: P-256 takes 10 bytes, which are tag 06, length 08 and eight bytes of OID.
  unsigned char* p = out.data();
  i2d_ASN1_OBJECT(oid, &p);
  return out;
}
}  // namespace

VEXTokenPrivateKey VEXSlotDataStore::generateRsaKeyPair(const VEXString& label,
                                                        const VEXBuffer& id,
                                                        unsigned long modulusBits) {
  requireWritable(__LINE__);
  // Both bounds are inclusive: 1024 and 16384 pass, 1023 does not.
  if (label.empty() || modulusBits < 1024 || modulusBits > 16384)
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "RSA key label or size");
  if (findPrivateKeyByLabel(label))
    throw VEXPKCS11Exception(kSrc, __LINE__, VEXErr::PKCS11_DUPLICATE_LABEL,
                             "a private key with this label is on the token");
  const CK_ULONG bits = modulusBits;
  // Big-endian, as PKCS#11 big integers are: 1 * 65536 + 0 * 256 + 1 = 65537.
  const unsigned char e[] = {0x01, 0x00, 0x01};
  std::vector<Attr> pub = {ulongAttr(CKA_CLASS, kClassPublic), boolAttr(CKA_TOKEN, kTrue),
                           boolAttr(CKA_VERIFY, kTrue), ulongAttr(CKA_MODULUS_BITS, bits),
                           bytesAttr(CKA_PUBLIC_EXPONENT, e, sizeof e),
                           bytesAttr(CKA_LABEL, label.data(), label.length())};
  std::vector<Attr> priv = {ulongAttr(CKA_CLASS, kClassPrivate), boolAttr(CKA_TOKEN, kTrue),
                            boolAttr(CKA_PRIVATE, kTrue), boolAttr(CKA_SENSITIVE, kTrue),
                            boolAttr(CKA_EXTRACTABLE, kFalse), boolAttr(CKA_SIGN, kTrue),
                            bytesAttr(CKA_LABEL, label.data(), label.length())};
  // An empty ID is left out of both templates.
  if (!id.empty()) {
    pub.push_back(bytesAttr(CKA_ID, id.data(), id.length()));
    priv.push_back(bytesAttr(CKA_ID, id.data(), id.length()));
  }
  // Held until return, so that generating and reading back are one step on the session.
  VEXMutexLock lock(mutex());
  CK_OBJECT_HANDLE h = vexp11::generateKeyPair(session(), CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv);
  return readPrivateKey(h);
}

VEXTokenPrivateKey VEXSlotDataStore::generateEcKeyPair(const VEXString& label, const VEXBuffer& id,
                                                       const char* curve) {
  requireWritable(__LINE__);
  if (label.empty()) throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "EC key label");
  // Resolved before the label search, so an unknown curve fails early.
  VEXBuffer params = curveParams(curve);
  if (findPrivateKeyByLabel(label))
    throw VEXPKCS11Exception(kSrc, __LINE__, VEXErr::PKCS11_DUPLICATE_LABEL,
                             "a private key with this label is on the token");
  std::vector<Attr> pub = {ulongAttr(CKA_CLASS, kClassPublic), boolAttr(CKA_TOKEN, kTrue),
                           boolAttr(CKA_VERIFY, kTrue),
                           bytesAttr(CKA_EC_PARAMS, params.data(), params.length()),
                           bytesAttr(CKA_LABEL, label.data(), label.length())};
  std::vector<Attr> priv = {ulongAttr(CKA_CLASS, kClassPrivate), boolAttr(CKA_TOKEN, kTrue),
                            boolAttr(CKA_PRIVATE, kTrue), boolAttr(CKA_SENSITIVE, kTrue),
                            boolAttr(CKA_EXTRACTABLE, kFalse), boolAttr(CKA_SIGN, kTrue),
                            bytesAttr(CKA_LABEL, label.data(), label.length())};
  if (!id.empty()) {
    pub.push_back(bytesAttr(CKA_ID, id.data(), id.length()));
    priv.push_back(bytesAttr(CKA_ID, id.data(), id.length()));
  }
  VEXMutexLock lock(mutex());
  CK_OBJECT_HANDLE h = vexp11::generateKeyPair(session(), CKM_EC_KEY_PAIR_GEN, pub, priv);
  return readPrivateKey(h);
}
