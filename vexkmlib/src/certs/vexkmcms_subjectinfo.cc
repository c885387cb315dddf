// The SPKAC is checked by OpenSSL's own SPKI routines (the signature over
// the PublicKeyAndChallenge as received); the codec then reads the parts.
#include "vexkmcms_subjectinfo.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

#include "vexasnpkcs.h"
#include "vexasnutility.h"
#include "vexkmcms_certmaker.h"
#include "vexkmcms_issuing.h"
#include "vexkmcms_name.h"
#include "vexkmcms_certfile.h"
#include "vexkmcms_serial.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

struct SpkiFree {
  void operator()(NETSCAPE_SPKI* s) const { NETSCAPE_SPKI_free(s); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// True when the SPKAC's signature verifies under the key it carries.
bool spkacSigned(const unsigned char* der, uint32_t length) {
  // d2i moves p past what it parsed, so der keeps the start for the length comparison below.
  const unsigned char* p = der;
  std::unique_ptr<NETSCAPE_SPKI, SpkiFree> spki(d2i_NETSCAPE_SPKI(nullptr, &p, static_cast<long>(length)));
  bool ok = false;
  // The structure must fill the input exactly; octets left over after it make the check fail.
  if (spki && p == der + length) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(NETSCAPE_SPKI_get_pubkey(spki.get()));
    // Compared with 1 because OpenSSL can report an error as a negative value, which would count
    // as true if used directly as a condition.
    ok = key && NETSCAPE_SPKI_verify(spki.get(), key.get()) == 1;
  }
  // A failed parse or verification leaves entries in the thread's OpenSSL error queue, where a
  // later, unrelated call could take them for its own.
  ERR_clear_error();
  return ok;
}

// Outputs handed out so far, freed again unless the call succeeds.
struct Outputs {
  unsigned char* publicKey = nullptr;
  char* challenge = nullptr;
  unsigned char* signature = nullptr;
  // Runs on early returns and on exceptions alike. A pointer that has been handed to the caller
  // must be set to null first, or the caller would be left holding freed memory.
  ~Outputs() {
    VEXKM_Free(publicKey);
    VEXKM_Free(challenge);
    VEXKM_Free(signature);
  }
};
}  // namespace

// Decodes with the codec, verifies with OpenSSL, gathers each wanted part in a local Outputs, and
// fills the caller's pointers only after the last step that can fail.
int KMCMS_DecodeSignedPublicKeyAndChallenge(const unsigned char* spkacDer, uint32_t spkacLength,
                                            unsigned char** publicKeyDer, uint32_t* publicKeyLength,
                                            char** challenge, unsigned char** signature,
                                            uint32_t* signatureLength) {
  VEXKM_TRACE_FUNCTION("KMCMS_DecodeSignedPublicKeyAndChallenge()");
  if (spkacDer == nullptr || spkacLength == 0) return VEXKM_ERR_NULL_PARAMETER;
  // A pointer given without its length counterpart, or the reverse, counts as not asked for: that
  // output is neither cleared nor filled.
  const bool wantKey = publicKeyDer != nullptr && publicKeyLength != nullptr;
  const bool wantSignature = signature != nullptr && signatureLength != nullptr;
  if (wantKey) {
    *publicKeyDer = nullptr;
    *publicKeyLength = 0;
  }
  if (wantSignature) {
    *signature = nullptr;
    *signatureLength = 0;
  }
  if (challenge != nullptr) *challenge = nullptr;
  return vexkm::guard([&] {
    VEXASNSignedPublicKeyAndChallenge spkac;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(spkacDer, spkacLength), spkac);
    // Comes before any copying, so no part of an SPKAC whose signature fails reaches the caller.
    // It reads the original bytes rather than a re-encoding of spkac, since the signature covers
    // what was received.
    if (!spkacSigned(spkacDer, spkacLength)) return VEXKM_ERR_VALIDATION_KEY_SIGNATURE;
    Outputs made;
    uint32_t keyLength = 0, sigLength = 0;
    if (wantKey) {
      int rc = KMCMS_CopyOut(VEXASNUtility::getDEREncoding(spkac.publicKeyAndChallenge.spki), &made.publicKey,
                             &keyLength);
      if (rc != 0) return rc;
    }
    if (wantSignature) {
      VEXBuffer bits;
      size_t bitCount = 0;
      VEXASNUtility::check(spkac.signature.get_value(bits, bitCount), kSrc, __LINE__);
      // The signature is a BIT STRING, so its length comes in bits: 2048 bits give 256 octets.
      int rc = KMCMS_CopyOut(VEXBuffer(bits.data(), bitCount / 8), &made.signature, &sigLength);
      if (rc != 0) return rc;
    }
    if (challenge != nullptr) {
      std::string text;
      VEXASNUtility::check(spkac.publicKeyAndChallenge.challenge.get_value_IA5(text), kSrc, __LINE__);
      // A NUL inside would cut the text the caller sees short of what was signed.
      if (text.find('\0') != std::string::npos) return VEXKM_ERR_PARAMETER;
      // One extra octet holds the terminating NUL, so an empty challenge still yields an allocated
      // empty string. VEXKM_Malloc is used because both the caller and Outputs release it with
      // VEXKM_Free.
      made.challenge = static_cast<char*>(VEXKM_Malloc(text.size() + 1));
      if (made.challenge == nullptr) return VEXKM_ERR_MEMORY_ALLOCATE;
      std::memcpy(made.challenge, text.c_str(), text.size() + 1);
    }
    // Nothing from here on can fail, so the caller gets all the requested outputs or none of them.
    if (wantKey) {
      *publicKeyDer = made.publicKey;
      *publicKeyLength = keyLength;
      // Ownership has passed to the caller; clearing the pointer keeps the Outputs destructor from
      // freeing it.
      made.publicKey = nullptr;
    }
    if (wantSignature) {
      *signature = made.signature;
      *signatureLength = sigLength;
      made.signature = nullptr;
    }
    if (challenge != nullptr) {
      *challenge = made.challenge;
      made.challenge = nullptr;
    }
    return 0;
  });
}

// Gathers issuer, subject name, public key and serial in turn, then leaves signing and output to
// KMCMS_SignAndHandOut. A name, key or serial that is refused therefore ends the call before
// anything is signed.
int KMCMS_IssueCertWithSubjectInfoSig(VEXKM_DB_HANDLE handle, const VEXKM_DNItem* dnItem,
                                      const unsigned char* publicKeyDer, uint32_t publicKeyLength,
                                      const char* issuerLabel, int version,
                                      const unsigned char* serial, uint32_t serialLength, int days,
                                      unsigned sigAlg, const char* fileName, unsigned char base64,
                                      unsigned char** outDer, uint32_t* outLength) {
  VEXKM_TRACE_FUNCTION("KMCMS_IssueCertWithSubjectInfoSig()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (dnItem == nullptr || publicKeyDer == nullptr || publicKeyLength == 0) return VEXKM_ERR_NULL_PARAMETER;
  // Version and output arguments are checked before the database entry is looked up.
  int rc = KMCMS_CheckIssueOutputs(version, fileName, outDer, outLength);
  if (rc != 0) return rc;
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int r = DBList_getOpenDBEntry(handle, entry);
    if (r != 0) return r;
    // Held as a shared pointer for the rest of the lambda, so the store outlives the issuer lookup
    // and the signing that depend on it.
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    auto factory = store->getAlgorithmFactory();
    if (!factory) return VEXKM_ERR_NOT_INITIALIZED;
    KMCMS_Issuer issuer;
    KMCMS_GetIssuer(*entry, *store, issuerLabel, KMCMS_IssuerUse::Certificates, *factory, issuer);
    VEXASNx500Name subject;
    KMCMS_BuildName(dnItem, subject);
    VEXASNSubjectPublicKeyInfo spki;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(publicKeyDer, publicKeyLength), spki);
    VEXASNInteger serialNumber;
    // A null pointer or a zero length asks for a random serial. Bytes that are present but all
    // zero are refused, not replaced by a random number; {0x00, 0x05} gives serial 5.
    if (serial != nullptr && serialLength != 0) KMCMS_SetSerialBytes(serialNumber, serial, serialLength);
    else KMCMS_MakeRandSerial(serialNumber);
    // Passed on empty, because this call takes no extensions from its caller.
    VEXASNx509Extensions extensions;
    return KMCMS_SignAndHandOut(*factory, issuer, version, serialNumber, sigAlg, days, subject, spki,
                                extensions, fileName, base64, outDer, outLength);
  });
}

int KMCMS_IssueCertWithSubjectInfo(VEXKM_DB_HANDLE handle, const VEXKM_DNItem* dnItem,
                                   const unsigned char* publicKeyDer, uint32_t publicKeyLength,
                                   const char* issuerLabel, int version, const unsigned char* serial,
                                   uint32_t serialLength, int days, const char* fileName,
                                   unsigned char base64, unsigned char** outDer, uint32_t* outLength) {
  VEXKM_TRACE_FUNCTION("KMCMS_IssueCertWithSubjectInfo()");
  // The 0 after days is sigAlg; in the signature code table it means a choice by key kind, such as
  // 4 for RSA or 22 for EC. All argument checks are left to the called function.
  return KMCMS_IssueCertWithSubjectInfoSig(handle, dnItem, publicKeyDer, publicKeyLength, issuerLabel,
                                           version, serial, serialLength, days, 0, fileName, base64,
                                           outDer, outLength);
}
