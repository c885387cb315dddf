// PKCS#7 out of S/MIME, PEM or DER, through OpenSSL's readers.
#include "vexutility_smime.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <climits>
#include <memory>

#include "vexerrors.h"
#include "vexexception.h"

namespace {
constexpr const char* kSrc = "./vex8cms/crypto/vexutility_smime";

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct P7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
using P7Ptr = std::unique_ptr<PKCS7, P7Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The BIO reads the message's memory in place, so the message must outlive it. The cast to int
// relies on the INT_MAX check in parseSMIME.
BioPtr memoryOf(const VEXBuffer& m) {
  return BioPtr(BIO_new_mem_buf(m.data(), static_cast<int>(m.length())));
}

P7Ptr readSmime(const VEXBuffer& m) {
  BioPtr in = memoryOf(m);
  BIO* content = nullptr;
  P7Ptr p7(in ? SMIME_read_PKCS7(in.get(), &content) : nullptr);
  // Set only when the signed content is detached (multipart/signed); it is not needed here, and
  // freeing null does nothing.
  BIO_free(content);
  return p7;
}

P7Ptr readPem(const VEXBuffer& m) {
  BioPtr in = memoryOf(m);
  return P7Ptr(in ? PEM_read_bio_PKCS7(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

// DER with nothing after it.
P7Ptr readDer(const VEXBuffer& m) {
  const unsigned char* p = m.data();
  P7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(m.length())));
  // d2i_PKCS7 moves p past what it parsed, so 100 bytes of DER in a 102-byte message leave p two
  // short of the end and are refused.
  if (p7 && p != m.data() + m.length()) p7.reset();
  return p7;
}
}  // namespace

VEXBuffer VEXUtility::parseSMIME(const VEXBuffer& message) {
  if (message.empty() || message.length() > static_cast<size_t>(INT_MAX))
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "no PKCS#7 message");
  P7Ptr p7 = readDer(message);
  if (!p7) p7 = readPem(message);
  if (!p7) p7 = readSmime(message);
  // Failed attempts leave entries in OpenSSL's error queue, which later callers could mistake for
  // their own.
  ERR_clear_error();
  int len = p7 ? i2d_PKCS7(p7.get(), nullptr) : -1;
  if (len <= 0) throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "no PKCS#7 message");
  VEXBuffer der(static_cast<size_t>(len));
  // i2d_PKCS7 advances the pointer it is given, hence a separate variable.
  unsigned char* out = der.data();
  i2d_PKCS7(p7.get(), &out);
  return der;
}
