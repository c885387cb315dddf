// Signature codes: the one integer a caller passes to choose both the kind of
// key a new request or certificate gets and the signature scheme that signs
// it, and the X.509 AlgorithmIdentifier written for that scheme.
#pragma once
#include <optional>

#include "vexasnx509.h"
#include "vexkryscheme.h"
#include "vexkrytypes.h"

class VEXKRYKey;

// What one accepted signature code stands for.
struct KMCMS_SignatureCode {
  unsigned code = 0;
  // The key that key generation makes for this code.
  VEXKRYKeyAlgorithm keyAlgorithm = VEXKRYKeyAlgorithm::RSA;
  // The scheme that signs (digest, RSASSA-PSS mask and salt). Not used for
  // the Diffie-Hellman code, whose keys cannot sign.
  VEXKRYSignatureScheme scheme;
  // The new request's SubjectPublicKeyInfo names id-RSASSA-PSS instead of
  // rsaEncryption (KMCMS_MarkPublicKeyPSS).
  bool pssPublicKey = false;
};

// The entry of an accepted code 1..56; none for 0, for the codes the table
// leaves out and for codes above 56. The Dilithium and Kyber codes (53..56)
// have no entry either: this library makes neither kind of key.
std::optional<KMCMS_SignatureCode> KMCMS_FindSignatureCode(unsigned code);

// Whether code names a Dilithium or Kyber scheme (53..56).
bool KMCMS_IsPostQuantumSignatureCode(unsigned code);

// Fills algId (OID and parameters; both overwritten) for sigAlg. With sigAlg
// 0 the identifier is chosen from key, which is read only then and may be
// null otherwise. Returns 0; VEXKM_ERR_SIGNATURE_ALGORITHM for a code that is
// not accepted, for code 0 without a key and for a key with no default;
// VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM for the Dilithium and Kyber codes (and
// keys); or the companion library's code when it cannot encode or decode the
// identifier. algId is left untouched on every failure. Throws nothing.
int setAlgId(unsigned sigAlg, const VEXKRYKey* key, VEXASNAlgorithmID& algId);

// The DER of the identifier setAlgId writes, as a buffer, for callers inside
// a KMCMS_* frame: a refused code throws vexkm::CodeError with setAlgId's
// code; an encoding failure propagates as the companion's exception.
VEXBuffer KMCMS_SignatureAlgorithmDER(unsigned sigAlg, const VEXKRYKey* key);

// Switches an RSA SubjectPublicKeyInfo to the id-RSASSA-PSS algorithm with
// absent parameters (RFC 4055 allows them absent; OpenSSL refuses NULL
// there). The key bits stay as they are. 0, or the companion's code.
int KMCMS_MarkPublicKeyPSS(VEXASNSubjectPublicKeyInfo& spki);
