/*
 * Builds the next certificate revocation list from an optional earlier one and a single
 * certificate to revoke. KMCMS_RevokeCert checks its arguments first, then does the rest inside a
 * guard, where the helpers report failure by throwing. The earlier list is unwrapped to DER and
 * must match the issuer in name and signature before its entries and number are used, so the
 * issuer has to be loaded first. The serial comes from text or from a stored certificate and is
 * appended unless the list already holds it. The finished list is signed, encoded once and handed
 * to the file, the caller's buffer or both.
 */
#include "vexkmcms_revoke.h"

#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>

#include "vexasnoid.h"
#include "vexasnutility.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmbase64.h"
#include "vexkmcms_extensions.h"
#include "vexkmcms_issuer.h"
#include "vexkmcms_keyid.h"
#include "vexkmcms_namematch.h"
#include "vexkmcms_certfile.h"
#include "vexkmcms_serial.h"
#include "vexkmcms_sigalg.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";
constexpr int64_t kSecondsPerDay = 86400;
constexpr unsigned kCrlNumberArcs = static_cast<unsigned>(std::size(VEXASNOID::VALUE_CRLNumber));

void check(int status, int line) { VEXASNUtility::check(status, kSrc, line); }

// A text given as pointer and length: null without a length is "not
// given"; a length without the pointer is the caller's error.
struct Text {
  // Tells an absent text from one that is present but empty; the argument checks treat the two
  // differently.
  bool given = false;
  std::string value;
};
// Returns false only for a null pointer with a nonzero length. With a pointer, a positive length
// bounds the text and needs no terminator, while zero or a negative length means the text ends at
// its NUL: "0x1F99" with length 4 gives "0x1F", with length 0 the whole string.
bool readText(const char* p, int32_t length, Text& out) {
  if (p == nullptr) return length == 0;
  out.given = true;
  out.value = length > 0 ? std::string(p, static_cast<size_t>(length)) : std::string(p);
  return true;
}

// Owns the block the base64 decoder allocates, so that it is released on the throwing paths as
// well as on return.
struct Malloced {
  unsigned char* p = nullptr;
  ~Malloced() { VEXKM_Free(p); }
};

// The previous list as DER: PEM ("X509 CRL", or the older "CRL") is
// unwrapped, anything else taken as DER.
VEXBuffer previousDer(const unsigned char* data, uint32_t length) {
  // Copying into a string keeps the searches within length, as the caller's bytes need not end in
  // a NUL.
  const std::string text(reinterpret_cast<const char*>(data), length);
  if (text.rfind("-----BEGIN ", 0) != 0) return VEXBuffer(data, length);
  // 11 is the length of "-----BEGIN ". In "-----BEGIN X509 CRL-----" the closing dashes are found
  // at 19, so the label is the 8 characters from 11. Without closing dashes the label becomes
  // empty and is refused below, before labelEnd is used as a search start.
  size_t labelEnd = text.find("-----", 11);
  const std::string label = labelEnd == std::string::npos ? "" : text.substr(11, labelEnd - 11);
  if (label != "X509 CRL" && label != "CRL") throw vexkm::CodeError(VEXKM_ERR_PARAMETER);
  size_t bodyStart = text.find('\n', labelEnd);
  // The END line must carry the same label as the BEGIN line; the body is what lies between the
  // end of the first line and this position.
  size_t bodyEnd = text.find("-----END " + label + "-----");
  if (bodyStart == std::string::npos || bodyEnd == std::string::npos || bodyEnd < bodyStart)
    throw vexkm::CodeError(VEXKM_ERR_PARAMETER);
  Malloced der;
  unsigned derLength = 0;
  int rc = KMBase64_DecodeBufToBuf(&der.p, &derLength,
                                   reinterpret_cast<const unsigned char*>(text.data() + bodyStart),
                                   static_cast<unsigned>(bodyEnd - bodyStart));
  if (rc != 0) throw vexkm::CodeError(rc);
  return VEXBuffer(der.p, derLength);
}

// Takes over the previous list's entries after checking that the issuer
// made it; its crlNumber, 0 when it has none.
long takeOver(const VEXBuffer& der, const KMCMS_Issuer& issuer, const VEXKRYCompositeAlgorithmFactory& factory,
              VEXASNRevokedCertificates& revoked) {
  VEXASNCertificateList previous;
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), previous);
  const VEXASNTBSCertList& tbs = previous.tbsCertList;
  if (!KMCMS_NamesMatch(tbs.issuer, issuer.certificate.tbsCertificate.subject))
    throw vexkm::CodeError(VEXKM_ERR_PARAMETER);
  // For a BIT STRING the length comes back in bits. A signature must fill whole bytes, so any
  // other count is treated as not verifying.
  const uint8_t* sig = nullptr;
  size_t bits = 0;
  check(previous.signature.get_value(sig, bits), __LINE__);
  bool signedByIssuer = false;
  try {
    signedByIssuer = bits % 8 == 0 &&
                     VEXKRYUtility::verifyData(issuer.privateKey.getPublicKey(),
                                               VEXASNUtility::getDEREncoding(previous.signatureAlgorithm),
                                               VEXASNUtility::getDEREncoding(tbs), VEXBuffer(sig, bits / 8),
                                               factory);
  } catch (const VEXKRYException&) {
    // A crypto exception during verification counts as a failed signature, so the caller sees the
    // same code as for a plain mismatch. Other exception types pass through.
    signedByIssuer = false;
  }
  if (!signedByIssuer) throw vexkm::CodeError(VEXKM_ERR_VALIDATION_KEY_SIGNATURE);
  // The entries are read only after name and signature have passed, so a refused list leaves
  // revoked untouched.
  check(previous.get_revoked(revoked), __LINE__);
  long number = 0;
  if (tbs.crlExtensions.is_present()) {
    if (const VEXASNx509Extension* ext =
            VEXASNUtility::getExtension(tbs.crlExtensions.inner, VEXASNOID::VALUE_CRLNumber, kCrlNumberArcs)) {
      // Two layers are decoded: the extension value is an octet string whose content is itself a
      // DER INTEGER. Content 02 01 05 gives 5, and the new list then gets number 6.
      VEXBuffer value;
      check(ext->extnValue.get_value(value), __LINE__);
      VEXASNInteger n;
      VEXASNUtility::setDEREncoding(VEXASNCBuffer(value), n);
      check(n.get_value(number), __LINE__);
      if (number < 0) throw vexkm::CodeError(VEXKM_ERR_PARAMETER);
    }
  }
  return number;
}

// The serial of the certificate stored under label.
void serialOfLabel(const VEXDataStore& store, const std::string& label, VEXASNInteger& serial) {
  const VEXBuffer key(reinterpret_cast<const uint8_t*>(label.data()), label.size());
  VEXBuffer der;
  // Key-and-certificate items are searched before plain certificates, so a label found among the
  // former decides the serial.
  if (std::unique_ptr<VEXKeyCertItem> kc{store.getItem(VEXDataStore::KEYCERT_INDEX_LABEL, key)})
    der = kc->getCertItem().getCertificateDER();
  else if (std::unique_ptr<VEXCertItem> c{store.getItem(VEXDataStore::CERT_INDEX_LABEL, key)})
    der = c->getCertificateDER();
  else
    throw vexkm::CodeError(VEXKM_ERR_KEY_GET_BY_LABEL);
  VEXASNx509Certificate cert;
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), cert);
  VEXASNUtility::copy(cert.tbsCertificate.serialNumber, serial);
}

// Compares the integers' content octets, not their text, so a serial entered in decimal matches
// the same one entered in hex.
bool listed(const VEXASNRevokedCertificates& revoked, const VEXBuffer& serial) {
  for (unsigned i = 0; i < revoked.get_child_count(); ++i) {
    VEXBuffer octets;
    if (revoked.get(i)->userCertificate.get_value(octets) == 0 && octets == serial) return true;
  }
  return false;
}
}  // namespace

// When both a serial and a revoked label are given, the serial decides and the label is not looked
// up.
int KMCMS_RevokeCert(VEXKM_DB_HANDLE handle, const unsigned char* previousCrl, uint32_t crlLength,
                     const char* issuerLabel, int32_t issuerLabelLength, const char* revokedLabel,
                     int32_t revokedLabelLength, const char* serial, int32_t serialLength,
                     int32_t nextUpdateDays, int32_t sigAlg, const VEXKM_ExtensionRecord* entryExtensions,
                     const VEXKM_ExtensionRecord* crlExtensions, int32_t /*reserved*/, const char* fileName,
                     int32_t fileNameLength, unsigned char pem, unsigned char** outDer, int32_t* outLength) {
  VEXKM_TRACE_FUNCTION("KMCMS_RevokeCert()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  Text issuerName, revokedName, serialText, file;
  if (!readText(issuerLabel, issuerLabelLength, issuerName) || !readText(revokedLabel, revokedLabelLength, revokedName) ||
      !readText(serial, serialLength, serialText) || !readText(fileName, fileNameLength, file))
    return VEXKM_ERR_NULL_PARAMETER;
  if (!file.given && outDer == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  if (outDer != nullptr && outLength == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  if (!serialText.given && !revokedName.given) return VEXKM_ERR_NULL_PARAMETER;
  if (outDer != nullptr) {
    *outDer = nullptr;
    *outLength = 0;
  }
  // An empty serial would revoke a random number, which names nothing.
  if (serialText.given && serialText.value.empty()) return VEXKM_ERR_PARAMETER;
  if (nextUpdateDays <= 0) return VEXKM_ERR_PARAMETER;
  // Tested before the cast to unsigned below, which would turn -1 into a huge code.
  if (sigAlg < 0) return VEXKM_ERR_SIGNATURE_ALGORITHM;
  if (previousCrl != nullptr && crlLength == 0) return VEXKM_ERR_NULL_PARAMETER;

  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int r = DBList_getOpenDBEntry(handle, entry);
    if (r != 0) return r;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    auto factory = store->getAlgorithmFactory();
    if (!factory) return VEXKM_ERR_NOT_INITIALIZED;

    VEXASNx509Extensions listExtensions, newEntryExtensions;
    KMCMS_BuildExtensions(listExtensions, crlExtensions);
    KMCMS_BuildExtensions(newEntryExtensions, entryExtensions);

    KMCMS_Issuer issuer;
    KMCMS_GetIssuer(*entry, *store, issuerName.given ? issuerName.value.c_str() : nullptr, KMCMS_IssuerUse::CRLs,
                    *factory, issuer);
    VEXASNAlgorithmID algId;
    int rc = setAlgId(static_cast<unsigned>(sigAlg), &issuer.privateKey, algId);
    if (rc != 0) throw vexkm::CodeError(rc);

    VEXASNRevokedCertificates revoked;
    long previousNumber = 0;
    if (previousCrl != nullptr)
      previousNumber = takeOver(previousDer(previousCrl, crlLength), issuer, *factory, revoked);

    // One clock reading serves thisUpdate, nextUpdate and the new entry's revocation date, so they
    // cannot drift apart.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    VEXASNPelorTime thisUpdate, nextUpdate;
    check(thisUpdate.set_value(now), __LINE__);
    // The product is formed in 64 bits: 24856 days are 2147558400 seconds, more than a 32-bit int
    // holds.
    check(nextUpdate.set_value(now + static_cast<int64_t>(nextUpdateDays) * kSecondsPerDay), __LINE__);

    VEXASNInteger serialNumber;
    if (serialText.given) KMCMS_SetSerialNumber(serialNumber, serialText.value.c_str());
    else serialOfLabel(*store, revokedName.value, serialNumber);
    VEXBuffer serialOctets;
    check(serialNumber.get_value(serialOctets), __LINE__);
    // For a serial already listed, the old entry keeps its date and extensions and entryExtensions
    // goes unused, but a new list with the next number is still issued.
    if (!listed(revoked, serialOctets)) {
      VEXASNRevokedCertificate* added = revoked.add_child();
      if (added == nullptr) throw VEXException(kSrc, __LINE__, VEXErr::SUBTREE_APPEND, "revoked entry refused");
      VEXASNUtility::copy(serialNumber, added->userCertificate);
      VEXASNUtility::copy(thisUpdate, added->revocationDate);
      // The field is optional and X.509 does not allow an empty extension list, so it is left
      // absent when there is nothing to put in it.
      if (newEntryExtensions.get_child_count() > 0) VEXASNUtility::copy(newEntryExtensions, added->crlEntryExtensions);
    }

    setAkid(issuer.certificate, listExtensions);
    VEXASNInteger number;
    // previousNumber is still 0 for a first list or one without the extension, which makes this
    // number 1.
    check(number.set_value(previousNumber + 1), __LINE__);
    VEXASNUtility::setExtension(listExtensions, VEXASNOID::VALUE_CRLNumber, kCrlNumberArcs, number, false);

    VEXASNCertificateList crl;
    // The literal 1 is the encoded version value of a v2 list.
    VEXASNUtility::buildCRL(issuer.privateKey, issuer.certificate.tbsCertificate.subject, thisUpdate, *factory, 1,
                            nextUpdate, algId, revoked, listExtensions, crl);
    const VEXBuffer der = VEXASNUtility::getDEREncoding(crl);
    // A failed file write does not stop the copy to outDer: the caller can receive the write's
    // code together with a filled buffer that it still has to free.
    int result = 0;
    if (file.given)
      result = pem != 0 ? KMCMS_WritePEMFile(file.value.c_str(), "X509 CRL", der)
                        : KMCMS_WriteDERFile(file.value.c_str(), der);
    if (outDer != nullptr) {
      // KMCMS_CopyOut takes an unsigned length, hence the local; outLength keeps its 0 if the copy
      // fails.
      uint32_t length = 0;
      rc = KMCMS_CopyOut(der, outDer, &length);
      if (rc != 0) return rc;
      *outLength = static_cast<int32_t>(length);
    }
    return result;
  });
}
