// Certificate decoding for the default CA sets, on OpenSSL's X.509 parser.
#include "vexkmtrustca_x509.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "vexerrors.h"
#include "vexexception.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmtrustca";
// ASN.1 status for bytes that are not a well-formed certificate.
constexpr long kAsnBadEncoding = VEXErr::ASN_BASE + 0x01;

// Lets unique_ptr release the certificate on every exit, including a throw from toTime.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

time_t toTime(const ASN1_TIME* t, const char* which) {
  struct tm tmv = {};
  // The null test must come first, because ASN1_TIME_to_tm treats a null time as the current time.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tmv) != 1)
    throw VEXASNException(kSrc, __LINE__, kAsnBadEncoding,
                          std::string("unreadable certificate ") + which);
  // The broken-down time is in GMT, so mktime would shift it by the local zone.
  return timegm(&tmv);
}
}  // namespace

TrustCACertificate KMCMS_DecodeTrustCACertificate(const unsigned char* der, size_t derLength) {
  // d2i_X509 takes a long, so a larger length would not survive the cast below.
  if (der == nullptr || derLength == 0 || derLength > static_cast<size_t>(LONG_MAX))
    throw VEXASNException(kSrc, __LINE__, kAsnBadEncoding, "no certificate data");
  const unsigned char* p = der;
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(derLength)));
  if (!cert) throw VEXASNException(kSrc, __LINE__, kAsnBadEncoding, "malformed certificate");
  TrustCACertificate out;
  // Parsing moved p just past the certificate; a 900-byte one in a 1000-byte buffer gives 900, and
  // trailing bytes are accepted.
  out.length = static_cast<size_t>(p - der);
  out.notBefore = toTime(X509_get0_notBefore(cert.get()), "notBefore");
  out.notAfter = toTime(X509_get0_notAfter(cert.get()), "notAfter");
  return out;
}
