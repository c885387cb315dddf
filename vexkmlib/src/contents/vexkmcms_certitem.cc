// Certificate items from decoded X.509 certificates, with the extensions
// record and one extension item per extension; the export's back end
// VEXKM_ExtractCertItem.
//
// A certificate is only inspected here, never trusted or stored, so an EC
// key with explicit curve parameters (or any key the crypto layer cannot
// read) still gives an item: such a key shows keySize 0. The check that
// refuses explicit curves belongs where a certificate enters a store.
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "vexasnoid.h"
#include "vexasnpkcs.h"
#include "vexkmcalltrace.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_fill.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

using ExtsHolder = vexkm::RecordHolder<VEXKM_CertExtensions, VEXKM_FreeCertExtensions>;
using ExtHolder = vexkm::RecordHolder<VEXKM_CertExtItem, VEXKM_FreeCertExtItem>;

struct KnownExtension {
  const unsigned long* arcs;
  unsigned count;
  unsigned index;  // position in the presence and criticality bytes
};
#define VEXKM_KNOWN(id, k) {VEXASNOID::VALUE_##id, static_cast<unsigned>(std::size(VEXASNOID::VALUE_##id)), k}
// In the order the identifiers are compared.
const KnownExtension kKnown[] = {
    VEXKM_KNOWN(AuthorityKeyIdentifier, 0), VEXKM_KNOWN(BasicConstraints, 1),
    VEXKM_KNOWN(KeyUsage, 5),               VEXKM_KNOWN(PrivateKeyUsagePeriod, 6),
    VEXKM_KNOWN(IssuerAlternativeName, 4),  VEXKM_KNOWN(SubjectAlternativeName, 7),
    VEXKM_KNOWN(CertificatePolicies, 2),    VEXKM_KNOWN(CRLNumber, 3)};
#undef VEXKM_KNOWN

void checkpoint(const char* step) {
  VEXKM_CALLTRACE("KMCMS_GetCertItemFromAsnCert() %s", step);
}

// Runs one copy step; an allocation failure leaves its mark in the
// developer log before it travels on.
template <class Step>
void copyStep(const char* failMark, Step&& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    checkpoint(failMark);
    throw;
  }
}

VEXKM_CertItem* newCertItem() {
  try {
    return vexkm::newRecord<VEXKM_CertItem>();
  } catch (const std::bad_alloc&) {
    checkpoint("9999-1");
    throw;
  }
}

bool criticalOf(const VEXASNx509Extension& ext) {
  bool critical = false;
  if (ext.critical.is_present() || ext.critical.is_defaultable())
    VEXASNUtility::check(ext.critical.get_value(critical), kSrc, __LINE__);
  return critical;
}

char* ownedText(const VEXASNBuffer& b) {
  std::string s(reinterpret_cast<const char*>(b.data()), b.length());
  char* copy = vex_strdup(s.c_str(), nullptr);
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}
}  // namespace

char* KMCMS_GetOIDString(const VEXASNObjectID& objectId) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetOIDString()");
  VEXASNBuffer b;
  VEXASNUtility::check(objectId.display(b), kSrc, __LINE__);
  return ownedText(b);
}

char* KMCMS_GetOIDNameString(const VEXASNObjectID& objectId) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetOIDNameString()");
  VEXASNBuffer b;
  if (objectId.display_name(b) != 0) return KMCMS_GetOIDString(objectId);
  return ownedText(b);
}

namespace {
// The size of the two key kinds most certificates carry, read with the
// companion codec: an RSA modulus' bit length, a named curve's size. 0 for
// any other key (the crypto layer then decodes it). Asking OpenSSL 3.0 means
// a pass through its provider decoders for every certificate shown, which
// costs several times what the rest of a key item does.
uint32_t knownKeySize(const VEXBuffer& der) {
  VEXASNSubjectPublicKeyInfo spki;
  try {
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), spki);
  } catch (VEXException&) {
    return 0;
  }
  const VEXASNObjectID& alg = spki.algorithm.algorithm;
  if (alg.is_equal(VEXASNOID::VALUE_RSAEncryption)) {
    VEXBuffer key;
    size_t bits = 0;
    VEXASNRSAPublicKey rsa;
    VEXBuffer modulus;
    if (spki.subjectPublicKey.get_value(key, bits) != 0 || bits % 8 != 0) return 0;
    try {
      VEXASNUtility::setDEREncoding(VEXASNCBuffer(key), rsa);
    } catch (VEXException&) {
      return 0;
    }
    if (rsa.modulus.is_negative() || rsa.modulus.get_value_unsigned(modulus) != 0 || modulus.empty()) return 0;
    uint32_t size = static_cast<uint32_t>(modulus.length() * 8);
    for (uint8_t top = modulus.data()[0]; (top & 0x80) == 0 && size > 0; top = static_cast<uint8_t>(top << 1))
      --size;
    return size;
  }
  if (alg.is_equal(VEXASNOID::VALUE_EC_ecPublicKey) && spki.algorithm.parameters.is_present()) {
    VEXASNECParameters ec;
    try {
      VEXASNBuffer params;
      VEXASNUtility::check(VEXASNUtility::encode(spki.algorithm.parameters, params), kSrc, __LINE__);
      VEXASNUtility::setDEREncoding(VEXASNCBuffer(params), ec);
    } catch (VEXException&) {
      return 0;
    }
    if (ec.selected() != 0) return 0;
    if (ec.namedCurve.is_equal(VEXASNOID::VALUE_EC_prime256v1)) return 256;
    if (ec.namedCurve.is_equal(VEXASNOID::VALUE_EC_secp384r1)) return 384;
    if (ec.namedCurve.is_equal(VEXASNOID::VALUE_EC_secp521r1)) return 521;
  }
  return 0;
}
}  // namespace

uint32_t KMCMS_GetKeySizeInBits(const VEXBuffer& spki) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeySizeInBits()");
  if (uint32_t size = knownKeySize(spki)) return size;
  auto factory = KMCMS_GetAlgorithmFactory();
  if (!factory && KMCMS_InitAlgorithmFactory() == 0) factory = KMCMS_GetAlgorithmFactory();
  if (!factory) return 0;
  try {
    return VEXKRYUtility::getKeySizeInBits(spki, *factory);
  } catch (VEXException&) {
    return 0;  // a key the crypto layer cannot read has no size to show
  }
}

VEXKM_CertExtItem* KMCMS_GetCertExtItemFromAsnExtension(const VEXASNx509Extension& extension) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetCertExtItemFromAsnExtension()");
  ExtHolder item;
  vexkm::setRecordDer(item->der, item->derLength, extension);
  const uint8_t* value = nullptr;
  size_t valueLen = 0;
  VEXASNUtility::check(extension.extnValue.get_value(value, valueLen), kSrc, __LINE__);
  vexkm::setRecordBuffer(item->value, item->valueLength, value, valueLen);
  item->oid = KMCMS_GetOIDString(extension.extnID);
  item->name = KMCMS_GetOIDNameString(extension.extnID);
  item->critical = criticalOf(extension) ? 1 : 0;
  return item.release();
}

VEXKM_CertExtItemList* KMCMS_BuildCertExtListFromAsnExtensions(const VEXASNx509Extensions& extensions) {
  VEXKM_TRACE_FUNCTION("KMCMS_BuildCertExtListFromAsnExtensions()");
  VEXKM_CertExtItemList* head = nullptr;
  VEXKM_CertExtItemList** tail = &head;
  try {
    for (unsigned i = 0; i < extensions.size(); ++i) {
      auto* node = vexkm::newRecord<VEXKM_CertExtItemList>();
      *tail = node;
      tail = &node->next;
      node->extItem = KMCMS_GetCertExtItemFromAsnExtension(*extensions.get(i));
    }
  } catch (...) {
    VEXKM_FreeCertExtItemList(head);
    throw;
  }
  return head;
}

VEXKM_CertExtensions* KMCMS_GetCertExtensionsFromAsnExtensions(const VEXASNx509Extensions& extensions) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetCertExtensionsFromAsnExtensions()");
  ExtsHolder exts;
  vexkm::setRecordDer(exts->der, exts->derLength, extensions);
  exts->count = static_cast<int32_t>(extensions.size());
  for (unsigned i = 0; i < extensions.size(); ++i) {
    const VEXASNx509Extension& ext = *extensions.get(i);
    bool critical = criticalOf(ext);
    for (const KnownExtension& k : kKnown) {
      if (!ext.extnID.is_equal(k.arcs, k.count)) continue;
      exts->present[k.index] = 1;
      exts->critical[k.index] = critical ? 1 : 0;
      break;
    }
  }
  exts->extList = KMCMS_BuildCertExtListFromAsnExtensions(extensions);
  return exts.release();
}

VEXKM_CertItem* KMCMS_GetCertItemFromAsnCert(const VEXASNx509Certificate& certificate) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetCertItemFromAsnCert()");
  const VEXASNTBSCertificate& tbs = certificate.tbsCertificate;
  // Owns the item from here on: any throw frees what was built so far.
  std::unique_ptr<VEXKM_CertItem, void (*)(VEXKM_CertItem*)> item(newCertItem(), &VEXKM_FreeCertItem);
  copyStep("9999-2", [&] { vexkm::setRecordDer(item->der, item->derLength, certificate); });

  VEXASNx509VersionType version = VEXASN_X509_V1;
  VEXASNUtility::check(tbs.version.get_value(version), kSrc, __LINE__);
  item->version = static_cast<int32_t>(version) + 1;
  checkpoint("0100");

  // The serial's content octets as they are, a leading zero octet included.
  VEXBuffer serial;
  VEXASNUtility::check(tbs.serialNumber.get_value(serial), kSrc, __LINE__);
  if (serial.length() > 0) vexkm::setRecordText(item->serialNumber, vexkm::hexText(serial.data(), serial.length()));

  copyStep("9999-3", [&] { vexkm::setRecordDer(item->sigAlgDer, item->sigAlgDerLength, certificate.signatureAlgorithm); });
  checkpoint("0200");
  item->sigAlgOid = KMCMS_GetOIDString(certificate.signatureAlgorithm.algorithm);
  item->sigAlgName = KMCMS_GetOIDNameString(certificate.signatureAlgorithm.algorithm);

  const uint8_t* sig = nullptr;
  size_t bits = 0;
  VEXASNUtility::check(certificate.signature.get_value(sig, bits), kSrc, __LINE__);
  if ((bits >> 3) > 0) {
    checkpoint("0300");
    copyStep("9999-4", [&] { vexkm::setRecordBuffer(item->signature, item->signatureLength, sig, bits >> 3); });
  }

  item->issuer = KMCMS_GetDNFromAsnName(tbs.issuer);
  item->subject = KMCMS_GetDNFromAsnName(tbs.subject);

  // Signed 64-bit seconds: a validity past 2038 keeps its real value.
  VEXASNUtility::check(tbs.validity.notBefore.get_value(item->notBefore), kSrc, __LINE__);
  VEXASNUtility::check(tbs.validity.notAfter.get_value(item->notAfter), kSrc, __LINE__);

  item->hasIssuerUniqueId = tbs.issuerUniqueID.is_present() ? 1 : 0;
  item->hasSubjectUniqueId = tbs.subjectUniqueID.is_present() ? 1 : 0;
  item->hasExtensions = tbs.extensions.is_present() ? 1 : 0;
  checkpoint("0400");

  VEXBuffer spki = VEXASNUtility::getDEREncoding(tbs.subjectPublicKeyInfo);
  copyStep("9999-6", [&] {
    vexkm::setRecordBuffer(item->publicKeyInfo, item->publicKeyInfoLength, spki.data(), spki.length());
  });
  item->keySize = KMCMS_GetKeySizeInBits(spki);

  if (item->hasExtensions) {
    checkpoint("0500");
    item->extensions = KMCMS_GetCertExtensionsFromAsnExtensions(tbs.extensions.inner);
  }
  checkpoint("9999-8");
  return item.release();
}

VEXKM_CertItem* KMCMS_GetCertItemFromKeyRec(const VEXASNKeyDBRecord& keyRecord) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetCertItemFromKeyRec()");
  const VEXASNx509Certificate* cert = keyRecord.getCertificate();
  if (cert == nullptr) VEXASNUtility::check(VEXASNStatus::VALUE_MISSING, kSrc, __LINE__);
  return KMCMS_GetCertItemFromAsnCert(*cert);
}

int KMCMS_ExtractCertItem(const unsigned char* derData, uint32_t derLen, VEXKM_CertItem** certItem) {
  VEXKM_TRACE_FUNCTION("KMCMS_ExtractCertItem()");
  if (derData == nullptr || certItem == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    VEXASNx509Certificate cert;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(derData, derLen), cert);
    *certItem = KMCMS_GetCertItemFromAsnCert(cert);
    return 0;
  });
}
