// Key pairs by key-algorithm id, through the algorithm factory.
#pragma once
#include "vexasnobject.h"
#include "vexkmcms_crypto.h"
#include "vexkryfactory.h"
#include "vexkrykey.h"

// Generates a key pair for algorithmId (the VEXKM_CryptoAlgorithm values):
//   10, 11, 12          DSA, default 2048 bits, any size; from parameters
//                       (Dss-Parms) when given, the size ignored then
//   20, 21, 22, 41      EC, default 256   } sizes 256, 384 or 512 (P-521);
//   23, 42              EC, default 384   } from parameters (ECParameters)
//   24, 43              EC, default 512   } when given, the size still checked
//   25                  Diffie-Hellman, default 2048 bits; from parameters
//                       (DHParameter) when given, else from the RFC 7919
//                       group of that size: 2048, 3072, 4096, 6144 or 8192
//                       (a new prime would take minutes)
//   53..56              Dilithium, Kyber: not made here
//   any other id        RSA, default 2048, 512 to 4096 bits; 2048 at least
//                       when fips (the FIPS crypto policy)
// keySize 0 takes the default. On success assigns both outputs and returns
// 0; VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE for a size outside the rule,
// VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM for Dilithium and Kyber; the
// outputs are untouched then. The generator's exceptions propagate.
int KMCMS_MakeKeyPair(const VEXKRYCompositeAlgorithmFactory& factory, int algorithmId,
                      unsigned keySize, const VEXASNObject* parameters,
                      VEXKRYKey& privateKeyOut, VEXKRYKey& publicKeyOut,
                      bool fips = KMCMS_IsFIPSMode());
