// libFuzzer target: arbitrary bytes decoded as each top-level record type.
// Whatever decodes must re-encode to exactly the input, both from the
// received-encoding cache and from the decoded values alone; anything else
// is a codec fault and aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "vexasn.h"

namespace {

template <class T>
void check(const uint8_t* data, size_t size, const char* what) {
  T obj;
  if (VEXASNUtility::decode(VEXASNCBuffer(data, size), obj) != 0) return;
  VEXASNBuffer cached;
  if (VEXASNUtility::encode(obj, cached) != 0 || cached.length() != size ||
      std::memcmp(cached.data(), data, size) != 0) {
    std::fprintf(stderr, "%s: cached re-encoding differs\n", what);
    std::abort();
  }
  VEXASNBuffer fresh;
  {
    VEXASNObject::FreshEncoding f;
    if (VEXASNUtility::encode(obj, fresh) != 0 || !(fresh == cached)) {
      std::fprintf(stderr, "%s: re-encoding from values differs\n", what);
      std::abort();
    }
  }
  // A copy through DER compares equal.
  T copy;
  if (VEXASNUtility::decode(VEXASNCBuffer(cached), copy) != 0 || copy.compare(obj) != 0) {
    std::fprintf(stderr, "%s: copy differs\n", what);
    std::abort();
  }
}

// The bytes as RFC 2253 text: a name that parses prints as text that
// parses back to the same name.
void checkNameText(const uint8_t* data, size_t size) {
  VEXASNx500Name name;
  if (name.setRFC2253String(reinterpret_cast<const char*>(data), size) != 0) return;
  VEXASNBuffer first;
  if (VEXASNUtility::encode(name, first) != 0) std::abort();
  std::string text = name.getRFC2253String();
  VEXASNx500Name again;
  VEXASNBuffer second;
  if (again.setRFC2253String(text.data(), text.size()) != 0 ||
      VEXASNUtility::encode(again, second) != 0 || !(first == second)) {
    std::fprintf(stderr, "name text does not round-trip: %s\n", text.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly sized copy so that any read past the input is caught.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(buf.get(), data, size);
  check<VEXASNx509Certificate>(buf.get(), size, "certificate");
  check<VEXASNCertificationRequest>(buf.get(), size, "request");
  check<VEXASNCertificateList>(buf.get(), size, "crl");
  check<VEXASNPrivateKeyInfo>(buf.get(), size, "pkcs8");
  check<VEXASNEncryptedPrivateKeyInfo>(buf.get(), size, "encrypted pkcs8");
  check<VEXASNPKCS7>(buf.get(), size, "pkcs7");
  check<VEXASNKeyRecord>(buf.get(), size, "key record");
  check<VEXASNKeyPairRecord>(buf.get(), size, "key-pair record");
  check<VEXASNCRLRecord>(buf.get(), size, "crl record");
  check<VEXASNGeneralNames>(buf.get(), size, "general names");
  check<VEXASNSignedPublicKeyAndChallenge>(buf.get(), size, "spkac");
  checkNameText(buf.get(), size);
  return 0;
}
