// Self-signed test: issuer equals subject and the certificate's own key
// verifies its signature (what openssl verify -check_ss_sig demands of a
// root). A self-issued certificate signed by another key (a key rollover
// link) is therefore not self-signed.
#include "vexkmcms_selfsigned.h"

#include <algorithm>

#include "vexasnoid.h"
#include "vexasnpkcs.h"
#include "vexasnutility.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_namematch.h"
#include "vexkmcms_validate.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkrykey.h"
#include "vexkryutility.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

// Header length and content length of the DER element at p (at most n
// bytes); false when it does not fit.
bool elementSize(const unsigned char* p, size_t n, size_t& header, size_t& content) {
  if (n < 2) return false;
  size_t len = p[1];
  header = 2;
  if (len & 0x80) {
    size_t count = len & 0x7f;
    if (count == 0 || count > 4 || n < 2 + count) return false;
    len = 0;
    for (size_t i = 0; i < count; ++i) len = (len << 8) | p[2 + i];
    header += count;
  }
  if (len > n - header) return false;
  content = len;
  return true;
}

// The to-be-signed part as received: the first element inside the outer
// SEQUENCE.
bool signedBytes(const unsigned char* der, size_t n, VEXBuffer& out) {
  size_t h = 0, c = 0;
  if (!elementSize(der, n, h, c)) return false;
  size_t ih = 0, ic = 0;
  if (!elementSize(der + h, c, ih, ic)) return false;
  out = VEXBuffer(der + h, ih + ic);
  return true;
}
}  // namespace

bool KMCMS_CertIsSelfSigned(const VEXASNx509Certificate& cert, const unsigned char* der,
                            uint32_t derLen, const VEXKRYCompositeAlgorithmFactory& factory) {
  const VEXASNTBSCertificate& tbs = cert.tbsCertificate;
  if (!KMCMS_NamesMatch(tbs.issuer, tbs.subject)) return false;
  // The algorithm inside the signed part must be the one the signature
  // claims; otherwise the outer identifier could be swapped freely.
  VEXBuffer sigAlg = VEXASNUtility::getDEREncoding(cert.signatureAlgorithm);
  VEXBuffer innerAlg = VEXASNUtility::getDEREncoding(tbs.signature);
  if (sigAlg.length() != innerAlg.length() ||
      !std::equal(sigAlg.data(), sigAlg.data() + sigAlg.length(), innerAlg.data()))
    return false;
  VEXBuffer signedPart;
  if (!signedBytes(der, derLen, signedPart)) return false;
  const uint8_t* sig = nullptr;
  size_t bits = 0;
  VEXASNUtility::check(cert.signature.get_value(sig, bits), kSrc, __LINE__);
  if (bits % 8 != 0) return false;
  VEXBuffer signature(sig, bits / 8);
  VEXKRYKey key = VEXKRYKey::fromSubjectPublicKeyInfo(
      VEXASNUtility::getDEREncoding(tbs.subjectPublicKeyInfo), factory);
  try {
    return VEXKRYUtility::verifyData(key, sigAlg, signedPart, signature, factory);
  } catch (const VEXKRYException& e) {
    // A signature scheme that does not fit the certificate's own key: some
    // other key signed it.
    if (e.getError() == VEXErr::CRYPTO_ALGORITHM) return false;
    throw;
  }
}

int KMCMS_IsSelfSignedCert(const unsigned char* der, uint32_t derLen, unsigned char* isSelfSigned) {
  VEXKM_TRACE_FUNCTION("KMCMS_IsSelfSignedCert()");
  if (der == nullptr || isSelfSigned == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  auto factory = KMCMS_GetAlgorithmFactory();
  if (!factory) return VEXKM_ERR_NOT_INITIALIZED;
  return vexkm::guard([&] {
    VEXASNx509Certificate cert;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(der, derLen), cert);
    // Explicit curve parameters are how crafted curves get in: refused, not judged.
    KMCMS_CheckECPublicKey(cert);
    *isSelfSigned = KMCMS_CertIsSelfSigned(cert, der, derLen, *factory) ? 1 : 0;
    return 0;
  });
}
