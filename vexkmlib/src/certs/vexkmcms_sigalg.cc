// The signature code table and the AlgorithmIdentifier of each code. The
// identifiers themselves come from the crypto layer's scheme encoder
// (VEXKRYSignatureScheme), so that what is written here is what the signer
// and the verifier of that layer read back.
#include "vexkmcms_sigalg.h"

#include <new>
#include <string>

#include "vexasnoid.h"
#include "vexasnutility.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkrykey.h"
#include "vexkryutility.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/certs/vexkmcms_sigalg";

using Key = VEXKRYKeyAlgorithm;
using Digest = VEXKRYDigest;

struct Row {
  unsigned code;
  Key key;
  Digest digest;
  bool pss;
  bool pssPublicKey;
};

// Every accepted code. RSASSA-PSS rows use MGF1 with the same digest and a
// salt as long as the digest. Codes 7 and 50 once meant "id-RSASSA-PSS with
// NULL parameters", which RFC 4055 does not allow and OpenSSL refuses; they
// are written as the SHA-256 rows (8 and 51) instead.
constexpr Row kRows[] = {
    {1, Key::RSA, Digest::MD5, false, false},
    {2, Key::RSA, Digest::SHA1, false, false},
    {3, Key::RSA, Digest::SHA224, false, false},
    {4, Key::RSA, Digest::SHA256, false, false},
    {5, Key::RSA, Digest::SHA384, false, false},
    {6, Key::RSA, Digest::SHA512, false, false},
    {7, Key::RSA, Digest::SHA256, true, false},
    {8, Key::RSA, Digest::SHA256, true, false},
    {9, Key::RSA, Digest::SHA384, true, false},
    {10, Key::DSA, Digest::SHA1, false, false},
    {11, Key::DSA, Digest::SHA224, false, false},
    {12, Key::DSA, Digest::SHA256, false, false},
    {19, Key::RSA, Digest::SHA512, true, false},
    {20, Key::EC, Digest::SHA1, false, false},
    {21, Key::EC, Digest::SHA224, false, false},
    {22, Key::EC, Digest::SHA256, false, false},
    {23, Key::EC, Digest::SHA384, false, false},
    {24, Key::EC, Digest::SHA512, false, false},
    {25, Key::DH, Digest::SHA256, false, false},
    {26, Key::RSA, Digest::SHA224, true, false},
    {31, Key::RSA, Digest::SHA3_256, false, false},
    {32, Key::RSA, Digest::SHA3_384, false, false},
    {33, Key::RSA, Digest::SHA3_512, false, false},
    {36, Key::RSA, Digest::SHA3_256, true, false},
    {37, Key::RSA, Digest::SHA3_384, true, false},
    {38, Key::RSA, Digest::SHA3_512, true, false},
    {41, Key::EC, Digest::SHA3_256, false, false},
    {42, Key::EC, Digest::SHA3_384, false, false},
    {43, Key::EC, Digest::SHA3_512, false, false},
    {50, Key::RSA, Digest::SHA256, true, true},
    {51, Key::RSA, Digest::SHA256, true, true},
    {52, Key::RSA, Digest::SHA3_256, true, true},
};

constexpr unsigned kFirstPostQuantumCode = 53;
constexpr unsigned kLastCode = 56;

// The code chosen for a key when the caller passes 0.
constexpr unsigned kRSADefault = 4;
constexpr unsigned kDSADefault = 10;
constexpr unsigned kDHDefault = 25;
constexpr unsigned kECDefault = 22;

KMCMS_SignatureCode entryOf(const Row& r) {
  KMCMS_SignatureCode c;
  c.code = r.code;
  c.keyAlgorithm = r.key;
  c.pssPublicKey = r.pssPublicKey;
  c.scheme.keyAlgorithm = r.key == Key::DH ? Key::RSA : r.key;
  c.scheme.digest = r.digest;
  c.scheme.pss = r.pss;
  if (r.pss) {
    c.scheme.mgf1Digest = r.digest;
    c.scheme.saltLength = static_cast<int>(VEXKRY_DigestLength(r.digest));
  }
  return c;
}

void traceText(const std::string& text) {
  if (vexkm::traceOn(vexkm::kLevelInfo)) [[unlikely]]
    KMTrace_InfoText(kSrc, __LINE__, text);
}

// SEQUENCE { DiffieHellman, NULL }: the identifier of the code whose keys
// cannot sign, which names the key kind alone.
VEXBuffer diffieHellmanIdentifier() {
  VEXASNAlgorithmID id;
  int rc = id.algorithm.set_value(VEXASNOID::VALUE_DiffieHellman);
  static constexpr unsigned char kNull[] = {0x05, 0x00};
  if (rc == 0) rc = id.parameters.set_value(kNull, sizeof kNull);
  if (rc != 0) throw VEXASNException(kSrc, __LINE__, rc, "DiffieHellman identifier");
  return VEXASNUtility::getDEREncoding(id);
}

VEXBuffer identifierOfCode(unsigned code) {
  std::optional<KMCMS_SignatureCode> c = KMCMS_FindSignatureCode(code);
  if (!c) throw vexkm::CodeError(VEXKM_ERR_SIGNATURE_ALGORITHM);
  if (c->keyAlgorithm == Key::DH) return diffieHellmanIdentifier();
  return c->scheme.toAlgorithmIdentifier();
}

// The identifier for code 0: by the key's algorithm, or the crypto layer's
// own default for a key kind this table does not name.
VEXBuffer identifierOfKey(const VEXKRYKey& key) {
  switch (key.getAlgorithm()) {
    case Key::RSA: return identifierOfCode(kRSADefault);
    case Key::DSA: return identifierOfCode(kDSADefault);
    case Key::DH: return identifierOfCode(kDHDefault);
    case Key::EC: return identifierOfCode(kECDefault);
    case Key::Kyber:
    case Key::Dilithium: throw vexkm::CodeError(VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM);
    default: return VEXKRYUtility::selectDefaultSigAlg(key);
  }
}

VEXBuffer identifierDER(unsigned sigAlg, const VEXKRYKey* key) {
  if (sigAlg == 0) {
    if (key == nullptr || key->isNull()) {
      traceText("setAlgId(0, NULL, ...)");
      throw vexkm::CodeError(VEXKM_ERR_SIGNATURE_ALGORITHM);
    }
    try {
      return identifierOfKey(*key);
    } catch (const vexkm::CodeError&) {
      throw;
    } catch (const VEXException&) {
      traceText("setAlgId keytype " + key->dumpAlgorithm() + " - bad");
      throw vexkm::CodeError(VEXKM_ERR_SIGNATURE_ALGORITHM);
    }
  }
  if (KMCMS_IsPostQuantumSignatureCode(sigAlg)) {
    traceText("setAlgId(" + std::to_string(sigAlg) + ") - not supported");
    throw vexkm::CodeError(VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM);
  }
  if (!KMCMS_FindSignatureCode(sigAlg)) {
    traceText("setAlgId(" + std::to_string(sigAlg) + ") - unknown");
    throw vexkm::CodeError(VEXKM_ERR_SIGNATURE_ALGORITHM);
  }
  return identifierOfCode(sigAlg);
}
}  // namespace

std::optional<KMCMS_SignatureCode> KMCMS_FindSignatureCode(unsigned code) {
  for (const Row& r : kRows)
    if (r.code == code) return entryOf(r);
  return std::nullopt;
}

bool KMCMS_IsPostQuantumSignatureCode(unsigned code) {
  return code >= kFirstPostQuantumCode && code <= kLastCode;
}

VEXBuffer KMCMS_SignatureAlgorithmDER(unsigned sigAlg, const VEXKRYKey* key) {
  return identifierDER(sigAlg, key);
}

int setAlgId(unsigned sigAlg, const VEXKRYKey* key, VEXASNAlgorithmID& algId) {
  try {
    VEXBuffer der = identifierDER(sigAlg, key);
    // Decoded into a scratch identifier first, so that a failure leaves the
    // caller's as it was.
    VEXASNAlgorithmID scratch;
    VEXASNUtility::setDEREncoding(der, scratch);
    VEXASNUtility::copy(scratch, algId);
    return 0;
  } catch (const vexkm::CodeError& e) {
    return e.code();
  } catch (const VEXException& e) {
    return static_cast<int>(e.getError());
  } catch (const std::bad_alloc&) {
    return VEXKM_ERR_MEMORY_ALLOCATE;
  }
}

int KMCMS_MarkPublicKeyPSS(VEXASNSubjectPublicKeyInfo& spki) {
  VEXASNAlgorithmID pss;
  int rc = pss.algorithm.set_value(VEXASNOID::VALUE_RSASSA_PSS);
  if (rc != 0) return rc;
  try {
    VEXASNUtility::copy(pss, spki.algorithm);
  } catch (const VEXException& e) {
    return static_cast<int>(e.getError());
  }
  return 0;
}
