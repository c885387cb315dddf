/*
 * Turns calls on DER buffers into requests to the crypto factory and keeps no state between them.
 * Signing and verifying first parse the AlgorithmIdentifier into a scheme and hand that to the
 * factory, key generation funnels through one request builder, and password-based key encryption
 * goes to the factory's software implementation. The rules held here are the password strength
 * test and the default signature choice, whose DER can be passed straight on as the
 * signatureAlgorithm of a signing call. Nothing is caught here, so exceptions from the called
 * classes reach the caller.
 */
#include "vexkryutility.h"

#include <cstring>

#include "vexkryerror.h"
#include "vexkryopensslimpl.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexkryutility";

VEXKRYKeyPair generate(VEXKRYKeyAlgorithm alg, unsigned bits, const VEXBuffer* params,
                       const VEXKRYCompositeAlgorithmFactory& factory) {
  VEXKRYKeyGenRequest request;
  request.algorithm = alg;
  request.bits = bits;
  // Null params leave request.params default-constructed, so bits decides the size; given params
  // are copied into the request and take precedence over bits.
  if (params != nullptr) request.params = *params;
  return factory.generateKeyPair(request);
}
}  // namespace

VEXBuffer VEXKRYUtility::generateRandomData(size_t len, const VEXBuffer* seed,
                                            const VEXKRYCompositeAlgorithmFactory& factory) {
  return factory.randomBytes(len, seed);
}

VEXBuffer VEXKRYUtility::getPasswordAsBuffer(const char* password) {
  VEXBuffer out;
  // Marked before the bytes go in, so the buffer is already sensitive when it first holds the
  // password. Null and "" both come out with length 0, and a caller cannot tell them apart.
  out.setSensitive(true);
  if (password != nullptr) out.assign(password, std::strlen(password));
  return out;
}

// Works on bytes, not characters, and knows only ASCII letters and digits. Each byte of a
// multi-byte UTF-8 character counts towards the length and as the character that is neither:
// "äbcdef1" has seven characters but eight bytes and passes, while "abcdefg1" has eight bytes and
// fails for want of such a character. A space counts as one too.
bool VEXKRYUtility::checkPasswordStrength(const VEXBuffer& password) {
  // At least 8 bytes, with a letter, a digit and a character that is neither.
  bool letter = false, digit = false, other = false;
  for (size_t i = 0; i < password.length(); ++i) {
    uint8_t c = password[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      letter = true;
    else if (c >= '0' && c <= '9')
      digit = true;
    else
      other = true;
  }
  return password.length() >= kMinPasswordLength && letter && digit && other;
}

VEXBuffer VEXKRYUtility::getEncryptedPrivateKeyInfo(int scheme, const VEXBuffer& privateKeyInfo,
                                                    const VEXBuffer& password,
                                                    const VEXKRYCompositeAlgorithmFactory& factory) {
  // The software implementation is named outright here and in the decryption below, whereas
  // signing and digests leave the choice to the factory.
  return factory.softwareImpl().encryptPrivateKeyInfo(scheme, privateKeyInfo, password);
}

VEXBuffer VEXKRYUtility::getPrivateKeyInfo(const VEXBuffer& encryptedPrivateKeyInfo,
                                           const VEXBuffer& password,
                                           const VEXKRYCompositeAlgorithmFactory& factory) {
  return factory.softwareImpl().decryptPrivateKeyInfo(encryptedPrivateKeyInfo, password);
}

VEXBuffer VEXKRYUtility::signData(const VEXKRYKey& privateKey, const VEXBuffer& signatureAlgorithm,
                                  const VEXBuffer& data,
                                  const VEXKRYCompositeAlgorithmFactory& factory) {
  // The scheme is parsed before the factory is asked to sign, so an unknown OID or bad PSS
  // parameters throw without the key being used.
  return factory.sign(privateKey, VEXKRYSignatureScheme::fromAlgorithmIdentifier(signatureAlgorithm),
                      data);
}

VEXBuffer VEXKRYUtility::signData(const VEXBuffer& privateKeyInfo,
                                  const VEXBuffer& signatureAlgorithm, const VEXBuffer& data,
                                  const VEXKRYCompositeAlgorithmFactory& factory) {
  // The key object is a temporary that lives for this one call; with many signatures under one
  // key, the overload taking a VEXKRYKey avoids parsing the DER each time.
  return signData(VEXKRYKey::fromPrivateKeyInfo(privateKeyInfo, factory), signatureAlgorithm, data,
                  factory);
}

// An unreadable or unsupported signatureAlgorithm throws while the scheme is parsed and is not
// reported as false, so callers must handle both outcomes.
bool VEXKRYUtility::verifyData(const VEXKRYKey& publicKey, const VEXBuffer& signatureAlgorithm,
                               const VEXBuffer& data, const VEXBuffer& signature,
                               const VEXKRYCompositeAlgorithmFactory& factory) {
  return factory.verify(publicKey, VEXKRYSignatureScheme::fromAlgorithmIdentifier(signatureAlgorithm),
                        data, signature);
}

VEXBuffer VEXKRYUtility::digestData(VEXKRYDigest digest, const VEXBuffer& data,
                                    const VEXKRYCompositeAlgorithmFactory& factory) {
  return factory.makeDigestAlgorithm(digest)->digest(data);
}

VEXKRYKeyPair VEXKRYUtility::generateKeyPair_RSA(unsigned bits,
                                                 const VEXKRYCompositeAlgorithmFactory& factory,
                                                 bool pss) {
  // With pss the new key is of the restricted kind, for which selectDefaultSigAlg later picks
  // RSASSA-PSS instead of PKCS#1 v1.5.
  return generate(pss ? VEXKRYKeyAlgorithm::RSAPSS : VEXKRYKeyAlgorithm::RSA, bits, nullptr,
                  factory);
}

VEXKRYKeyPair VEXKRYUtility::generateKeyPair_DSA(unsigned bits, const VEXBuffer* dssParams,
                                                 const VEXKRYCompositeAlgorithmFactory& factory) {
  return generate(VEXKRYKeyAlgorithm::DSA, bits, dssParams, factory);
}

VEXKRYKeyPair VEXKRYUtility::generateKeyPair_ECDSA(unsigned bits, const VEXBuffer* ecParams,
                                                   const VEXKRYCompositeAlgorithmFactory& factory) {
  return generate(VEXKRYKeyAlgorithm::EC, bits, ecParams, factory);
}

VEXKRYKeyPair VEXKRYUtility::generateKeyPair_DH(unsigned bits, const VEXBuffer* dhParams,
                                                const VEXKRYCompositeAlgorithmFactory& factory) {
  return generate(VEXKRYKeyAlgorithm::DH, bits, dhParams, factory);
}

VEXKRYKeyPair VEXKRYUtility::generateKeyPair_Dilithium(const VEXBuffer* params,
                                                       const VEXKRYCompositeAlgorithmFactory& factory) {
  // There is no size argument, so bits goes in as 0 and params alone can select a variant.
  return generate(VEXKRYKeyAlgorithm::Dilithium, 0, params, factory);
}

VEXKRYKeyPair VEXKRYUtility::generateKeyPair_Kyber(const VEXBuffer* params,
                                                   const VEXKRYCompositeAlgorithmFactory& factory) {
  return generate(VEXKRYKeyAlgorithm::Kyber, 0, params, factory);
}

unsigned VEXKRYUtility::getKeySizeInBits(const VEXBuffer& subjectPublicKeyInfo,
                                         const VEXKRYCompositeAlgorithmFactory& factory) {
  return VEXKRYKey::fromSubjectPublicKeyInfo(subjectPublicKeyInfo, factory).getKeySizeInBits();
}

VEXBuffer VEXKRYUtility::selectDefaultSigAlg(const VEXKRYKey& key) {
  VEXKRYSignatureScheme scheme;
  scheme.digest = VEXKRYDigest::SHA256;
  switch (key.getAlgorithm()) {
    case VEXKRYKeyAlgorithm::RSA: scheme.keyAlgorithm = VEXKRYKeyAlgorithm::RSA; break;
    case VEXKRYKeyAlgorithm::RSAPSS:
      // The scheme describes PSS as an RSA key plus the pss flag, so the key kind RSAPSS is not
      // carried over.
      scheme.keyAlgorithm = VEXKRYKeyAlgorithm::RSA;
      scheme.pss = true;
      // Both values must be set because the struct defaults to SHA-1 and a 20-byte salt. The salt
      // is as long as the digest: SHA-256 gives 256 / 8 = 32 bytes.
      scheme.mgf1Digest = VEXKRYDigest::SHA256;
      scheme.saltLength = 32;
      break;
    case VEXKRYKeyAlgorithm::DSA: scheme.keyAlgorithm = VEXKRYKeyAlgorithm::DSA; break;
    case VEXKRYKeyAlgorithm::EC: scheme.keyAlgorithm = VEXKRYKeyAlgorithm::EC; break;
    // DH, Kyber, Dilithium and Unknown keys end here; a new key algorithm does too until it gets a
    // case above.
    default:
      VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM,
                   "no signature algorithm for a " + key.dumpAlgorithm() + " key");
  }
  return scheme.toAlgorithmIdentifier();
}
