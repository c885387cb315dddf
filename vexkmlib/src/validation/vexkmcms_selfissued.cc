#include "vexkmcms_selfissued.h"

#include <openssl/x509.h>

#include <memory>
#include <optional>

#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexexception.h"
#include "vexkmcms_namematch.h"
#include "vexkmx509.h"

namespace {
// The names compared on the companion codec's reading, which leaves the
// public key alone: d2i_X509 decodes the key through OpenSSL's provider
// decoders, a cost that the usual certificate (issued by another name) need
// not pay. Empty when the codec refuses the DER; OpenSSL, which reads some
// encodings the strict codec does not, then decides.
std::optional<bool> namesMatchByCodec(const VEXBuffer& der) {
  VEXASNx509Certificate cert;
  try {
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), cert);
  } catch (const VEXASNException&) {
    return std::nullopt;
  }
  return KMCMS_NameKey(cert.tbsCertificate.subject).matches(KMCMS_NameKey(cert.tbsCertificate.issuer));
}
}  // namespace

bool KMCMS_IsSelfIssued(const VEXBuffer& certificateDer) {
  if (std::optional<bool> same = namesMatchByCodec(certificateDer)) return *same;
  KMCMS_X509Ptr x = KMCMS_DecodeX509(certificateDer);
  return x != nullptr && X509_NAME_cmp(X509_get_subject_name(x.get()), X509_get_issuer_name(x.get())) == 0;
}

bool KMCMS_IsSelfSigned(const VEXBuffer& certificateDer) {
  // X509_self_signed asks the names first too; only the signature check
  // needs the decoded key.
  if (std::optional<bool> same = namesMatchByCodec(certificateDer); same && !*same) return false;
  KMCMS_X509Ptr x = KMCMS_DecodeX509(certificateDer);
  return x != nullptr && X509_self_signed(x.get(), 1) == 1;
}
