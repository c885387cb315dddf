// Feeds arbitrary bytes to the crypto layer's DER readers: the signature
// algorithm identifier, PrivateKeyInfo and SubjectPublicKeyInfo decoders and
// the PKCS#8 decryption (with a fixed password). Every outcome must be a
// value or a companion exception.
#include <cstddef>
#include <cstdint>

#include "vexexception.h"
#include "vexkryutility.h"

namespace {
const VEXKRYCompositeAlgorithmFactory& factory() {
  static const VEXKRYCompositeAlgorithmFactory f = [] {
    VEXKRYCompositeAlgorithmFactory g;
    g.attachImpl(VEXKRYAttachInfo::SOFTWARE());
    return g;
  }();
  return f;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const VEXBuffer in(data, size);
  const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer("fuzz");
  try {
    VEXKRYSignatureScheme::fromAlgorithmIdentifier(in);
  } catch (const VEXException&) {
  }
  try {
    VEXKRYKey::fromPrivateKeyInfo(in, factory());
  } catch (const VEXException&) {
  }
  try {
    VEXKRYKey::fromSubjectPublicKeyInfo(in, factory());
  } catch (const VEXException&) {
  }
  try {
    VEXKRYUtility::getPrivateKeyInfo(in, pw, factory());
  } catch (const VEXException&) {
  }
  return 0;
}
