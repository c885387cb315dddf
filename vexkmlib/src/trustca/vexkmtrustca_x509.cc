// Certificate decoding for the default CA sets, on the library's ASN.1 classes.
#include "vexkmtrustca_x509.h"

#include <cstdint>

#include "vexasnx509.h"
#include "vexerrors.h"
#include "vexexception.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmtrustca";

time_t toTime(const VEXASNPelorTime& t, const char* which) {
  int64_t seconds = 0;
  int status = t.get_value(seconds);
  if (status != 0)
    throw VEXASNException(kSrc, __LINE__, status, std::string("unreadable certificate ") + which);
  return static_cast<time_t>(seconds);
}
}  // namespace

TrustCACertificate KMCMS_DecodeTrustCACertificate(const unsigned char* der, size_t derLength) {
  if (der == nullptr || derLength == 0)
    throw VEXASNException(kSrc, __LINE__, VEXErr::ASN_FIRST, "no certificate data");
  VEXASNCBuffer in(der, derLength);
  VEXASNx509Certificate cert;
  // One certificate at the start of the bytes; what follows is not part of it.
  int status = cert.read(in);
  if (status != 0) throw VEXASNException(kSrc, __LINE__, status, "malformed certificate");
  TrustCACertificate out;
  out.length = derLength - in.length();
  out.notBefore = toTime(cert.tbsCertificate.validity.notBefore, "notBefore");
  out.notAfter = toTime(cert.tbsCertificate.validity.notAfter, "notAfter");
  return out;
}
