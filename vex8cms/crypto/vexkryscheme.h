// What a key generation or a signature asks for, independent of the
// provider that serves it.
#pragma once
#include <string>

#include "vexbuffer.h"
#include "vexkrytypes.h"

// Key generation. bits 0: the algorithm's default. params: DER domain
// parameters (Dss-Parms for DSA, ECParameters (named curve) for EC, DHParameter
// for DH); when given, bits is not used except for the EC size check.
struct VEXKRYKeyGenRequest {
  VEXKRYKeyAlgorithm algorithm = VEXKRYKeyAlgorithm::RSA;
  unsigned bits = 0;
  VEXBuffer params;
};

// A signature scheme: key kind, digest and (RSASSA-PSS) mask and salt.
struct VEXKRYSignatureScheme {
  VEXKRYKeyAlgorithm keyAlgorithm = VEXKRYKeyAlgorithm::RSA;
  VEXKRYDigest digest = VEXKRYDigest::SHA256;
  bool pss = false;
  VEXKRYDigest mgf1Digest = VEXKRYDigest::SHA1;
  int saltLength = 20;

  // Reads an X.509 AlgorithmIdentifier (DER). Unknown OIDs give
  // VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, malformed DER or PSS parameters
  // VEXErr::CRYPTO_ALGORITHM_PARAMS.
  static VEXKRYSignatureScheme fromAlgorithmIdentifier(const VEXBuffer& der);
  // The AlgorithmIdentifier DER of the scheme (NULL parameters, or the
  // RSASSA-PSS parameters).
  VEXBuffer toAlgorithmIdentifier() const;
};

// Digest helpers shared by the crypto classes.
const char* VEXKRY_DigestName(VEXKRYDigest d);   // OpenSSL name ("SHA256", ...)
size_t VEXKRY_DigestLength(VEXKRYDigest d);
// OpenSSL NID of a digest and back (0 / throws
// VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM when unknown).
int VEXKRY_DigestNid(VEXKRYDigest d);
VEXKRYDigest VEXKRY_DigestFromNid(int nid);
