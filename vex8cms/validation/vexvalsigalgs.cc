#include "vexvalsigalgs.h"

#include <openssl/objects.h>

#include <mutex>

// OpenSSL 3.0 knows the ECDSA-with-SHA-3 object identifiers but has no entry
// joining them to their digest and key type: the verifier then cannot tell
// that an EC key may have made such a signature, refuses the issuer while it
// builds the chain ("unable to get local issuer certificate") and never
// checks the signature at all. With the entry in OpenSSL's table the
// verifier checks these signatures itself, over EVP_DigestVerify with the
// SHA-3 digest. RSA with SHA-3 (PKCS#1 v1.5) has its entries already, and
// RSA-PSS takes its digests from the signature's own parameters, SHA-3
// included.
void VEXValSigAlgs::ensureRegistered() {
  static std::once_flag once;
  std::call_once(once, [] {
    const int sha3[][2] = {{NID_ecdsa_with_SHA3_224, NID_sha3_224},
                           {NID_ecdsa_with_SHA3_256, NID_sha3_256},
                           {NID_ecdsa_with_SHA3_384, NID_sha3_384},
                           {NID_ecdsa_with_SHA3_512, NID_sha3_512}};
    for (const auto& s : sha3) {
      int digest = 0, key = 0;
      // A later OpenSSL that knows them already keeps its own entry.
      if (OBJ_find_sigid_algs(s[0], &digest, &key) == 0)
        OBJ_add_sigid(s[0], s[1], NID_X9_62_id_ecPublicKey);
    }
  });
}
