// Revocation lists built and signed in one place, so that every CRL the
// library makes has the same shape whatever its caller.
#include "vexasnstatus.h"
#include "vexasnutility.h"
#include "vexkryutility.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexasn_crl";

void checked(int status, int line) { VEXASNUtility::check(status, kSrc, line); }
}  // namespace

// Fills the to-be-signed part, encodes and signs it, then stores the signature beside it. An empty
// revoked or crlExtensions leaves the matching field of crl as it came in, so crl should start out
// empty.
void VEXASNUtility::buildCRL(const VEXKRYKey& privateKey, const VEXASNx500Name& issuer,
                             const VEXASNPelorTime& thisUpdate,
                             const VEXKRYCompositeAlgorithmFactory& factory, int version,
                             const VEXASNPelorTime& nextUpdate, const VEXASNAlgorithmID& algId,
                             const VEXASNRevokedCertificates& revoked,
                             const VEXASNx509Extensions& crlExtensions, VEXASNCertificateList& crl) {
  VEXASNTBSCertList& tbs = crl.tbsCertList;
  checked(tbs.version.set_value(static_cast<long>(version)), __LINE__);
  copy(algId, tbs.signature);
  copy(issuer, tbs.issuer);
  copy(thisUpdate, tbs.thisUpdate);
  copy(nextUpdate, tbs.nextUpdate);
  // X.509 wants the revoked list left out altogether when nothing is revoked, not written as an
  // empty SEQUENCE.
  if (revoked.get_child_count() > 0) {
    const VEXBuffer list = getDEREncoding(revoked);
    checked(tbs.revokedCertificates.set_value(list.data(), list.length()), __LINE__);
  }
  if (crlExtensions.get_child_count() > 0) copy(crlExtensions, tbs.crlExtensions.inner);
  copy(algId, crl.signatureAlgorithm);
  // The signature covers the DER of tbs, so every field of tbs must be set before this step.
  const VEXBuffer signature =
      VEXKRYUtility::signData(privateKey, getDEREncoding(algId), getDEREncoding(tbs), factory);
  // A BIT STRING length counts bits: a 256-byte signature gives 2048.
  checked(crl.signature.set_value(signature.data(), signature.length() * 8), __LINE__);
}
