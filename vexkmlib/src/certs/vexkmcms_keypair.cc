/*
 * Turns an algorithm id into a key family with a default size, checks the requested size against
 * that family and calls the matching generator. Refusals come back as codes before any key work
 * starts, while generator failures pass through as exceptions. The outputs are assigned only at
 * the very end.
 */
#include "vexkmcms_keypair.h"

#include <optional>

#include "vexasnutility.h"
#include "vexkm.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/certs/vexkmcms_keypair";

enum class Kind { RSA, DSA, EC, DH, PostQuantum };

struct Rule {
  Kind kind;
  // Used when the caller passes size 0. The 0 of the post-quantum entry is never used as a size,
  // since that family is refused first.
  unsigned defaultBits;
};

Rule ruleOf(int id) {
  switch (id) {
    case 10: case 11: case 12: return {Kind::DSA, 2048};
    case 20: case 21: case 22: case 41: return {Kind::EC, 256};
    case 23: case 42: return {Kind::EC, 384};
    case 24: case 43: return {Kind::EC, 512};
    case 25: return {Kind::DH, 2048};
    case 53: case 54: case 55: case 56: return {Kind::PostQuantum, 0};
    default: return {Kind::RSA, 2048};
  }
}

// Diffie-Hellman without parameters takes the RFC 7919 group of that size:
// searching for a new safe prime takes seconds to minutes, so a size
// without a group is refused instead.
bool isFfdheSize(unsigned bits) {
  return bits == 2048 || bits == 3072 || bits == 4096 || bits == 6144 || bits == 8192;
}

// The fips flag matters for RSA alone: 1024 bits pass without it and fail with it. DSA falls to
// the default case, so its size is left to the generator.
bool sizeAccepted(Kind kind, unsigned bits, bool withParameters, bool fips) {
  switch (kind) {
    case Kind::EC: return bits == 256 || bits == 384 || bits == 512;
    case Kind::RSA: return bits >= (fips ? 2048u : 512u) && bits <= 4096u;
    case Kind::DH: return withParameters || isFfdheSize(bits);
    default: return true;
  }
}
}  // namespace

int KMCMS_MakeKeyPair(const VEXKRYCompositeAlgorithmFactory& factory, int algorithmId,
                      unsigned keySize, const VEXASNObject* parameters,
                      VEXKRYKey& privateKeyOut, VEXKRYKey& publicKeyOut, bool fips) {
  VEXKM_TRACE_FUNCTION("KMCMS_MakeKeyPair");
  const Rule rule = ruleOf(algorithmId);
  // Refused before anything is generated, so that nothing is half made.
  if (rule.kind == Kind::PostQuantum) return VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM;
  const unsigned bits = keySize == 0 ? rule.defaultBits : keySize;
  // Id 23 with size 0 is checked as 384 bits; with an explicit 256 it passes too, because the id
  // sets only the default and not the curve.
  if (!sizeAccepted(rule.kind, bits, parameters != nullptr, fips))
    return VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE;

  // Holds the encoded parameters for as long as p points at them. It stays empty for RSA, whose
  // generator takes none, even if the caller supplied some.
  std::optional<VEXBuffer> params;
  if (parameters != nullptr && rule.kind != Kind::RSA)
    params = VEXASNUtility::getDEREncoding(*parameters);
  const VEXBuffer* p = params ? &*params : nullptr;
  // Generating into a local pair means that an exception leaves the caller's keys as they were.
  VEXKRYKeyPair pair;
  switch (rule.kind) {
    case Kind::DSA: pair = VEXKRYUtility::generateKeyPair_DSA(bits, p, factory); break;
    case Kind::EC: pair = VEXKRYUtility::generateKeyPair_ECDSA(bits, p, factory); break;
    case Kind::DH: pair = VEXKRYUtility::generateKeyPair_DH(bits, p, factory); break;
    default: pair = VEXKRYUtility::generateKeyPair_RSA(bits, factory); break;
  }
  privateKeyOut = std::move(pair.privateKey);
  publicKeyOut = std::move(pair.publicKey);
  return 0;
}
