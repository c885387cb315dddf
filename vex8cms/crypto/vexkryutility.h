// The crypto operations the key-management layer calls, on DER buffers:
// random data, passwords as buffers, PKCS#8 encryption and decryption under
// the numbered password-based schemes, signing, digests, key generation by
// algorithm, and the default signature algorithm of a key.
#pragma once
#include <cstddef>

#include "vexbuffer.h"
#include "vexkryfactory.h"
#include "vexkrykey.h"
#include "vexkryscheme.h"
#include "vexkrytypes.h"

class VEXKRYUtility {
 public:
  // len random bytes from the factory; seed, when given, is mixed into the
  // generator first.
  static VEXBuffer generateRandomData(size_t len, const VEXBuffer* seed,
                                      const VEXKRYCompositeAlgorithmFactory& factory);

  // The password's bytes (no terminating zero), marked sensitive. Null gives
  // an empty buffer.
  static VEXBuffer getPasswordAsBuffer(const char* password);
  // Strength rule of new passwords: at least kMinPasswordLength bytes with a
  // letter, a digit and a character that is neither.
  static constexpr size_t kMinPasswordLength = 8;
  static bool checkPasswordStrength(const VEXBuffer& password);

  // PrivateKeyInfo DER -> EncryptedPrivateKeyInfo DER under scheme
  // (VEXKRYPBE::CURRENT, OLDER or MD2_DES); another scheme number gives
  // VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM.
  static VEXBuffer getEncryptedPrivateKeyInfo(int scheme, const VEXBuffer& privateKeyInfo,
                                              const VEXBuffer& password,
                                              const VEXKRYCompositeAlgorithmFactory& factory);
  // EncryptedPrivateKeyInfo DER -> PrivateKeyInfo DER (sensitive). The scheme
  // is read from the identifier: PBES2, the PKCS#12 schemes and PBES1 with
  // MD2, MD5 or SHA-1 and DES. A wrong password gives VEXErr::KRY_BAD_PASSWORD.
  static VEXBuffer getPrivateKeyInfo(const VEXBuffer& encryptedPrivateKeyInfo,
                                     const VEXBuffer& password,
                                     const VEXKRYCompositeAlgorithmFactory& factory);

  // Signature over data with the scheme of the AlgorithmIdentifier DER.
  static VEXBuffer signData(const VEXKRYKey& privateKey, const VEXBuffer& signatureAlgorithm,
                            const VEXBuffer& data,
                            const VEXKRYCompositeAlgorithmFactory& factory);
  // The same with a PrivateKeyInfo DER as the key.
  static VEXBuffer signData(const VEXBuffer& privateKeyInfo,
                            const VEXBuffer& signatureAlgorithm, const VEXBuffer& data,
                            const VEXKRYCompositeAlgorithmFactory& factory);
  static bool verifyData(const VEXKRYKey& publicKey, const VEXBuffer& signatureAlgorithm,
                         const VEXBuffer& data, const VEXBuffer& signature,
                         const VEXKRYCompositeAlgorithmFactory& factory);

  static VEXBuffer digestData(VEXKRYDigest digest, const VEXBuffer& data,
                              const VEXKRYCompositeAlgorithmFactory& factory);

  // Key generation (bits 0: default size). EC sizes: 256, 384, 512/521.
  static VEXKRYKeyPair generateKeyPair_RSA(unsigned bits,
                                           const VEXKRYCompositeAlgorithmFactory& factory,
                                           bool pss = false);
  static VEXKRYKeyPair generateKeyPair_DSA(unsigned bits, const VEXBuffer* dssParams,
                                           const VEXKRYCompositeAlgorithmFactory& factory);
  static VEXKRYKeyPair generateKeyPair_ECDSA(unsigned bits, const VEXBuffer* ecParams,
                                             const VEXKRYCompositeAlgorithmFactory& factory);
  static VEXKRYKeyPair generateKeyPair_DH(unsigned bits, const VEXBuffer* dhParams,
                                          const VEXKRYCompositeAlgorithmFactory& factory);
  // Not available with this OpenSSL: VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM.
  static VEXKRYKeyPair generateKeyPair_Dilithium(const VEXBuffer* params,
                                                 const VEXKRYCompositeAlgorithmFactory& factory);
  static VEXKRYKeyPair generateKeyPair_Kyber(const VEXBuffer* params,
                                             const VEXKRYCompositeAlgorithmFactory& factory);

  // RSA PKCS#1 v1.5 encryption of a short secret to an RSA key (the
  // wrapping of a stored secret key); a key that is not RSA gives
  // VEXErr::CRYPTO_KEY, data too long for the modulus VEXErr::CRYPTO_ENCRYPT.
  static VEXBuffer encryptData_RSAPKCS(const VEXKRYKey& publicKey, const VEXBuffer& data,
                                       const VEXKRYCompositeAlgorithmFactory& factory);
  // The reverse with the private key; the result is sensitive.
  // VEXErr::CRYPTO_DECRYPT when the data does not decrypt.
  static VEXBuffer decryptData_RSAPKCS(const VEXKRYKey& privateKey, const VEXBuffer& data,
                                       const VEXKRYCompositeAlgorithmFactory& factory);
  // DER DHParameter (PKCS#3) of the RFC 7919 group of that modulus size
  // (2048, 3072, 4096, 6144, 8192): fixed, well-known primes, never
  // generated. Another size gives VEXErr::CRYPTO_KEY_SIZE.
  static VEXBuffer getNamedDHParameters(unsigned bits,
                                        const VEXKRYCompositeAlgorithmFactory& factory);

  // Key size of a SubjectPublicKeyInfo DER.
  static unsigned getKeySizeInBits(const VEXBuffer& subjectPublicKeyInfo,
                                   const VEXKRYCompositeAlgorithmFactory& factory);
  // AlgorithmIdentifier DER of the default signature for a key: SHA-256 with
  // RSA, DSA or ECDSA; VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM for a key that
  // cannot sign.
  static VEXBuffer selectDefaultSigAlg(const VEXKRYKey& key);
};
