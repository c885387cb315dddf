// Signature schemes to and from X.509 AlgorithmIdentifiers, and the digest
// table shared by the crypto classes.
#include "vexkryscheme.h"

#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "vexkryerror.h"

#include <vector>

namespace {
// Converts signature schemes to DER AlgorithmIdentifiers and back, and looks digests up in
// kDigests. Decoding first compares the bytes with a list of known identifiers and falls back to a
// full parse. That list is built on first use by encoding each pair of key type and digest and
// decoding the result, so it depends on both directions. RSASSA-PSS carries its digests and salt
// length in parameters and has its own branch each way.
constexpr const char* kSrc = "vex8cms/src/vexkryscheme";

struct DigestRow {
  VEXKRYDigest d;
  const char* name;
  int nid;
  size_t len;
};
// A digest without a row here is refused by the lookups below, and buildKnown tries each row with
// each of its key types, so adding a row can also extend the known identifiers.
constexpr DigestRow kDigests[] = {
    {VEXKRYDigest::MD2, "MD2", NID_md2, 16},
    {VEXKRYDigest::MD5, "MD5", NID_md5, 16},
    {VEXKRYDigest::SHA1, "SHA1", NID_sha1, 20},
    {VEXKRYDigest::SHA224, "SHA224", NID_sha224, 28},
    {VEXKRYDigest::SHA256, "SHA256", NID_sha256, 32},
    {VEXKRYDigest::SHA384, "SHA384", NID_sha384, 48},
    {VEXKRYDigest::SHA512, "SHA512", NID_sha512, 64},
    {VEXKRYDigest::SHA3_224, "SHA3-224", NID_sha3_224, 28},
    {VEXKRYDigest::SHA3_256, "SHA3-256", NID_sha3_256, 32},
    {VEXKRYDigest::SHA3_384, "SHA3-384", NID_sha3_384, 48},
    {VEXKRYDigest::SHA3_512, "SHA3-512", NID_sha3_512, 64},
};

const DigestRow& row(VEXKRYDigest d) {
  for (const auto& r : kDigests)
    if (r.d == d) return r;
  VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "unknown digest");
}

using Algor = vexkry::Owned<X509_ALGOR, X509_ALGOR_free>;
using PssParams = vexkry::Owned<RSA_PSS_PARAMS, RSA_PSS_PARAMS_free>;

// Looks at the object identifier alone, so absent and NULL parameters are read alike.
VEXKRYDigest digestOfAlgor(const X509_ALGOR* a) {
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, a);
  return VEXKRY_DigestFromNid(OBJ_obj2nid(obj));
}

// Hash AlgorithmIdentifier with absent parameters.
X509_ALGOR* hashAlgor(VEXKRYDigest d) {
  X509_ALGOR* a = X509_ALGOR_new();
  // V_ASN1_UNDEF leaves the parameters field out, where V_ASN1_NULL would write an explicit NULL.
  // The free call accepts the null left by a failed allocation. The caller owns the result.
  if (a == nullptr || X509_ALGOR_set0(a, OBJ_nid2obj(VEXKRY_DigestNid(d)), V_ASN1_UNDEF, nullptr) != 1) {
    X509_ALGOR_free(a);
    VEXKRY_RAISE_SSL(VEXErr::APPEND_FAILED, "hash identifier");
  }
  return a;
}

VEXBuffer encodeAlgor(const X509_ALGOR* a) {
  unsigned char* der = nullptr;
  int len = i2d_X509_ALGOR(a, &der);
  if (len <= 0) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ALGORITHM_PARAMS, "identifier cannot be encoded");
  VEXBuffer out(der, static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

void readPss(const ASN1_TYPE* param, VEXKRYSignatureScheme& s) {
  // Absent or NULL parameters: the RFC 4055 defaults (SHA-1, MGF1-SHA-1, 20).
  s.pss = true;
  // Set ahead of parsing because each field of the sequence is optional and an absent one keeps
  // its default. A sequence that names only SHA-256 as hash gives SHA-256, MGF1 with SHA-1 and
  // salt length 20.
  s.digest = VEXKRYDigest::SHA1;
  s.mgf1Digest = VEXKRYDigest::SHA1;
  s.saltLength = 20;
  if (param == nullptr || param->type == V_ASN1_NULL) return;
  if (param->type != V_ASN1_SEQUENCE)
    VEXKRY_RAISE(VEXErr::CRYPTO_ALGORITHM_PARAMS, "RSASSA-PSS parameters are not a sequence");
  const unsigned char* p = param->value.sequence->data;
  PssParams pss(d2i_RSA_PSS_PARAMS(nullptr, &p, param->value.sequence->length));
  if (!pss) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ALGORITHM_PARAMS, "malformed RSASSA-PSS parameters");
  if (pss->hashAlgorithm != nullptr) s.digest = digestOfAlgor(pss->hashAlgorithm);
  if (pss->maskGenAlgorithm != nullptr) {
    const ASN1_OBJECT* mgf = nullptr;
    int ptype = 0;
    const void* pval = nullptr;
    X509_ALGOR_get0(&mgf, &ptype, &pval, pss->maskGenAlgorithm);
    // The MGF1 parameter is itself an AlgorithmIdentifier for the hash, so it must be a sequence
    // before pval may be read as a string of DER.
    if (OBJ_obj2nid(mgf) != NID_mgf1 || ptype != V_ASN1_SEQUENCE)
      VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "mask generation other than MGF1");
    const ASN1_STRING* seq = static_cast<const ASN1_STRING*>(pval);
    const unsigned char* q = seq->data;
    Algor mh(d2i_X509_ALGOR(nullptr, &q, seq->length));
    if (!mh) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ALGORITHM_PARAMS, "malformed MGF1 parameters");
    s.mgf1Digest = digestOfAlgor(mh.get());
  } else {
    s.mgf1Digest = VEXKRYDigest::SHA1;
  }
  if (pss->saltLength != nullptr) {
    long v = ASN1_INTEGER_get(pss->saltLength);
    // ASN1_INTEGER_get returns -1 when the number does not fit, so this refuses that case as well.
    // Lengths 0 and 1024 are both accepted.
    if (v < 0 || v > 1024) VEXKRY_RAISE(VEXErr::CRYPTO_ALGORITHM_PARAMS, "bad PSS salt length");
    s.saltLength = static_cast<int>(v);
  }
  if (pss->trailerField != nullptr && ASN1_INTEGER_get(pss->trailerField) != 1)
    VEXKRY_RAISE(VEXErr::CRYPTO_ALGORITHM_PARAMS, "bad PSS trailer field");
}
}  // namespace

const char* VEXKRY_DigestName(VEXKRYDigest d) { return row(d).name; }
size_t VEXKRY_DigestLength(VEXKRYDigest d) { return row(d).len; }
int VEXKRY_DigestNid(VEXKRYDigest d) { return row(d).nid; }

VEXKRYDigest VEXKRY_DigestFromNid(int nid) {
  for (const auto& r : kDigests)
    if (r.nid == nid) return r.d;
  VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "unknown digest identifier");
}

namespace {
VEXKRYSignatureScheme decodeAlgorithmIdentifier(const VEXBuffer& der);

// Signature identifiers that OpenSSL's own cross-reference table lacks in
// some 3.x releases (ECDSA with SHA-3, RFC 8692): looked up here when
// OBJ_find_sigid_* does not know them.
struct SigIdRow {
  int sig;
  int md;
  int pk;
};
constexpr SigIdRow kExtraSigIds[] = {
    {NID_ecdsa_with_SHA3_224, NID_sha3_224, NID_X9_62_id_ecPublicKey},
    {NID_ecdsa_with_SHA3_256, NID_sha3_256, NID_X9_62_id_ecPublicKey},
    {NID_ecdsa_with_SHA3_384, NID_sha3_384, NID_X9_62_id_ecPublicKey},
    {NID_ecdsa_with_SHA3_512, NID_sha3_512, NID_X9_62_id_ecPublicKey},
};

bool findSigIdAlgs(int sig, int* md, int* pk) {
  // OpenSSL's table has priority; the extra rows matter only where it has no entry.
  if (OBJ_find_sigid_algs(sig, md, pk) == 1) return true;
  for (const SigIdRow& r : kExtraSigIds)
    if (r.sig == sig) {
      *md = r.md;
      *pk = r.pk;
      return true;
    }
  return false;
}

bool findSigIdByAlgs(int* sig, int md, int pk) {
  if (OBJ_find_sigid_by_algs(sig, md, pk) == 1) return true;
  for (const SigIdRow& r : kExtraSigIds)
    if (r.md == md && r.pk == pk) {
      *sig = r.sig;
      return true;
    }
  return false;
}

// The identifiers of the plain (not PSS) schemes, encoded once: most calls
// name one of them, and a byte comparison is far cheaper than a decode.
struct KnownIdentifier {
  VEXBuffer der;
  VEXKRYSignatureScheme scheme;
};

std::vector<KnownIdentifier> buildKnown() {
  std::vector<KnownIdentifier> known;
  const VEXKRYKeyAlgorithm keys[] = {VEXKRYKeyAlgorithm::RSA, VEXKRYKeyAlgorithm::EC,
                                     VEXKRYKeyAlgorithm::DSA};
  for (VEXKRYKeyAlgorithm k : keys) {
    for (const auto& r : kDigests) {
      VEXKRYSignatureScheme scheme;
      scheme.keyAlgorithm = k;
      scheme.digest = r.d;
      // toAlgorithmIdentifier raises when a pair has no identifier; the catch skips that pair so
      // that the rest of the 3 key types by 11 digests are still tried.
      try {
        // The decoder is called directly: fromAlgorithmIdentifier would enter knownIdentifiers
        // again while its static is still being initialized.
        VEXBuffer der = scheme.toAlgorithmIdentifier();
        // Read back through the decoder, so both paths agree by construction.
        known.push_back({der, decodeAlgorithmIdentifier(der)});
      } catch (const VEXException&) {
        // No identifier for this pair (DSA with SHA-512 and the like).
      }
    }
  }
  return known;
}

const std::vector<KnownIdentifier>& knownIdentifiers() {
  // Built on the first call; C++ makes concurrent first callers wait until the list is complete,
  // and it is const afterwards, so reading it takes no lock.
  static const std::vector<KnownIdentifier> known = buildKnown();
  return known;
}
}  // namespace

VEXKRYSignatureScheme VEXKRYSignatureScheme::fromAlgorithmIdentifier(const VEXBuffer& der) {
  // A miss is not an error: PSS identifiers and other encodings of the plain ones go to the full
  // decoder, which gives the verdict.
  for (const KnownIdentifier& k : knownIdentifiers())
    if (k.der == der) return k.scheme;
  return decodeAlgorithmIdentifier(der);
}

namespace {
VEXKRYSignatureScheme decodeAlgorithmIdentifier(const VEXBuffer& der) {
  const unsigned char* p = der.data();
  Algor alg(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(der.length())));
  if (!alg || p != der.data() + der.length())
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ALGORITHM_PARAMS, "malformed AlgorithmIdentifier");
  const ASN1_OBJECT* obj = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&obj, &ptype, &pval, alg.get());
  VEXKRYSignatureScheme s;
  int nid = OBJ_obj2nid(obj);
  if (nid == NID_rsassaPss) {
    s.keyAlgorithm = VEXKRYKeyAlgorithm::RSA;
    readPss(alg->parameter, s);
    return s;
  }
  int mdNid = NID_undef, pkNid = NID_undef;
  // The parameters of a plain scheme are not examined, so RSA with SHA-256 written without its
  // NULL misses the byte comparison in fromAlgorithmIdentifier but decodes to the same scheme
  // here.
  if (nid == NID_undef || !findSigIdAlgs(nid, &mdNid, &pkNid))
    VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "unknown signature algorithm");
  // Schemes that OpenSSL knows but that use another key type, such as Ed25519, end in the default
  // branch.
  switch (pkNid) {
    case NID_rsaEncryption: s.keyAlgorithm = VEXKRYKeyAlgorithm::RSA; break;
    case NID_dsa: s.keyAlgorithm = VEXKRYKeyAlgorithm::DSA; break;
    case NID_X9_62_id_ecPublicKey: s.keyAlgorithm = VEXKRYKeyAlgorithm::EC; break;
    default: VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "unsupported signature key type");
  }
  s.digest = VEXKRY_DigestFromNid(mdNid);
  return s;
}
}  // namespace

VEXBuffer VEXKRYSignatureScheme::toAlgorithmIdentifier() const {
  Algor alg(X509_ALGOR_new());
  if (!alg) VEXKRY_RAISE_SSL(VEXErr::APPEND_FAILED, "identifier");
  if (pss) {
    PssParams params(RSA_PSS_PARAMS_new());
    if (!params) VEXKRY_RAISE_SSL(VEXErr::APPEND_FAILED, "PSS parameters");
    // params owns the hash identifier from here, so releasing params frees both if a later step
    // raises.
    params->hashAlgorithm = hashAlgor(digest);
    Algor mgfHash(hashAlgor(mgf1Digest));
    ASN1_STRING* mgfParam = nullptr;
    // Packing encodes mgfHash into a new string and leaves mgfHash itself with its owner.
    if (ASN1_item_pack(mgfHash.get(), ASN1_ITEM_rptr(X509_ALGOR), &mgfParam) == nullptr)
      VEXKRY_RAISE_SSL(VEXErr::APPEND_FAILED, "MGF1 parameters");
    params->maskGenAlgorithm = X509_ALGOR_new();
    if (params->maskGenAlgorithm == nullptr ||
        X509_ALGOR_set0(params->maskGenAlgorithm, OBJ_nid2obj(NID_mgf1), V_ASN1_SEQUENCE,
                        mgfParam) != 1) {
      // X509_ALGOR_set0 takes over the string only when it succeeds, so the failure path must free
      // it; the same holds for packed below.
      ASN1_STRING_free(mgfParam);
      VEXKRY_RAISE_SSL(VEXErr::APPEND_FAILED, "MGF1 identifier");
    }
    params->saltLength = ASN1_INTEGER_new();
    if (params->saltLength == nullptr || ASN1_INTEGER_set(params->saltLength, saltLength) != 1)
      VEXKRY_RAISE_SSL(VEXErr::APPEND_FAILED, "PSS salt length");
    // The trailer field is not set, so it stays absent, which readPss accepts as the default.
    ASN1_STRING* packed = nullptr;
    if (ASN1_item_pack(params.get(), ASN1_ITEM_rptr(RSA_PSS_PARAMS), &packed) == nullptr)
      VEXKRY_RAISE_SSL(VEXErr::APPEND_FAILED, "PSS parameters");
    if (X509_ALGOR_set0(alg.get(), OBJ_nid2obj(NID_rsassaPss), V_ASN1_SEQUENCE, packed) != 1) {
      ASN1_STRING_free(packed);
      VEXKRY_RAISE_SSL(VEXErr::APPEND_FAILED, "PSS identifier");
    }
    return encodeAlgor(alg.get());
  }
  int pkNid = keyAlgorithm == VEXKRYKeyAlgorithm::DSA  ? NID_dsa
              : keyAlgorithm == VEXKRYKeyAlgorithm::EC ? NID_X9_62_id_ecPublicKey
                                                       : NID_rsaEncryption;
  int sigNid = NID_undef;
  if (!findSigIdByAlgs(&sigNid, VEXKRY_DigestNid(digest), pkNid))
    VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "no identifier for this signature");
  // PKCS#1 v1.5 identifiers with a SHA-2 or older digest carry NULL
  // parameters (RFC 4055); with a SHA-3 digest none (RFC 8702); DSA and ECDSA
  // none (RFC 3279, 5758).
  const bool sha3 = digest == VEXKRYDigest::SHA3_224 || digest == VEXKRYDigest::SHA3_256 ||
                    digest == VEXKRYDigest::SHA3_384 || digest == VEXKRYDigest::SHA3_512;
  // RSA with SHA-256 gets an explicit NULL; RSA with SHA3-256 and EC with SHA-256 get no
  // parameters field at all. The choice alters the encoded bytes, which fromAlgorithmIdentifier
  // compares.
  int ptype = pkNid == NID_rsaEncryption && !sha3 ? V_ASN1_NULL : V_ASN1_UNDEF;
  if (X509_ALGOR_set0(alg.get(), OBJ_nid2obj(sigNid), ptype, nullptr) != 1)
    VEXKRY_RAISE_SSL(VEXErr::APPEND_FAILED, "signature identifier");
  return encodeAlgor(alg.get());
}
