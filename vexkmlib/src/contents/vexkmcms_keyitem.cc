// Key items, request key items and key-info items from store items, key
// records and the PKCS#8 / PKCS#10 ASN.1 records.
//
// A key item claims a private key only when the store item really holds
// one: an EncryptedPrivateKeyInfo (then epkiItem carries it) or a key that
// lives on a token (no EPKI can leave the token, so epkiItem stays null).
// A certificate-only item never claims one.
#include <cstring>

#include "vexkmcalltrace.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_fill.h"
#include "vexkmtrace.h"
#include "vexkrykey.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

using KeyHolder = vexkm::RecordHolder<VEXKM_KeyItem, VEXKM_FreeKeyItem>;
using ReqKeyHolder = vexkm::RecordHolder<VEXKM_ReqKeyItem, VEXKM_FreeReqKeyItem>;
using EPKIHolder = vexkm::RecordHolder<VEXKM_EPKIItem, VEXKM_FreeEPKIItem>;
using PKIHolder = vexkm::RecordHolder<VEXKM_PrivKeyInfoItem, VEXKM_FreePrivKeyInfoItem>;
using ReqInfoHolder = vexkm::RecordHolder<VEXKM_CertReqInfoItem, VEXKM_FreeCertReqInfoItem>;
using ReqHolder = vexkm::RecordHolder<VEXKM_CertReqItem, VEXKM_FreeCertReqItem>;

// The certificate list of one node; the node is owned by the key item as
// soon as it is linked, so a failure of the conversion frees it with it.
void attachCertificate(VEXKM_KeyItem& key, const VEXASNx509Certificate& cert) {
  key.certList = vexkm::newRecord<VEXKM_CertItemList>();
  key.certList->certItem = KMCMS_GetCertItemFromAsnCert(cert);
  key.keySize = key.certList->certItem->keySize;
  key.hasCert = 1;
}

void attachCertificateDer(VEXKM_KeyItem& key, const VEXBuffer& der) {
  auto cert = vexkm::decodeDer<VEXASNx509Certificate>(der);
  attachCertificate(key, *cert);
}

void attachEpkiDer(VEXKM_EPKIItem*& field, const VEXBuffer& der) {
  if (der.length() == 0) return;
  auto epki = vexkm::decodeDer<VEXASNEncryptedPrivateKeyInfo>(der);
  field = KMCMS_GetEPKIItemFromAsnEPKI(*epki);
}

void setLabel(char*& field, const VEXString& label) { vexkm::setRecordString(field, label.c_str()); }

void copyFlags(VEXKM_KeyItem& key, const VEXStoreItem& item) {
  key.isTrusted = item.isTrusted() ? 1 : 0;
  key.isDefault = item.isDefault() ? 1 : 0;
}

// Key item of a certificate with a private key held as EPKI DER (empty for
// a token key) or on a token.
VEXKM_KeyItem* keyCertItem(const VEXStoreItem& item, const VEXBuffer& certDer, const VEXBuffer& epkiDer,
                           bool tokenKey) {
  KeyHolder key;
  setLabel(key->label, item.getLabelAsString());
  copyFlags(*key, item);
  attachCertificateDer(*key, certDer);
  attachEpkiDer(key->epkiItem, epkiDer);
  key->hasPrivateKey = (key->epkiItem != nullptr || tokenKey) ? 1 : 0;
  return key.release();
}
}  // namespace

VEXKM_EPKIItem* KMCMS_GetEPKIItemFromAsnEPKI(const VEXASNEncryptedPrivateKeyInfo& epki) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetEPKIItemFromAsnEPKI()");
  EPKIHolder item;
  vexkm::setRecordDer(item->der, item->derLength, epki);
  vexkm::setRecordDer(item->algorithmDer, item->algorithmDerLength, epki.encryptionAlgorithm);
  if (epki.encryptionAlgorithm.parameters.is_present())
    vexkm::setRecordDer(item->algorithmParams, item->algorithmParamsLength,
                        epki.encryptionAlgorithm.parameters);
  item->algorithmOid = KMCMS_GetOIDString(epki.encryptionAlgorithm.algorithm);
  item->algorithmName = KMCMS_GetOIDNameString(epki.encryptionAlgorithm.algorithm);
  return item.release();
}

VEXKM_PrivKeyInfoItem* KMCMS_GetPrivKeyInfoItemFromAsnPrivKeyInfo(const VEXASNPrivateKeyInfo& pki) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetPrivKeyInfoItemFromAsnPrivKeyInfo()");
  PKIHolder item;
  // The DER holds the key in clear: keep it in a buffer that wipes itself.
  VEXBuffer der(size_t{0}, true);
  VEXASNUtility::getDEREncoding(pki, der);
  vexkm::setRecordBuffer(item->der, item->derLength, der.data(), der.length());
  item->format = 1;
  long version = 0;
  VEXASNUtility::check(pki.version.get_value(version), kSrc, __LINE__);
  item->version = static_cast<int32_t>(version);
  vexkm::setRecordDer(item->algorithmDer, item->algorithmDerLength, pki.privateKeyAlgorithm);
  item->algorithmOid = KMCMS_GetOIDString(pki.privateKeyAlgorithm.algorithm);
  item->algorithmName = KMCMS_GetOIDNameString(pki.privateKeyAlgorithm.algorithm);
  const uint8_t* key = nullptr;
  size_t keyLen = 0;
  VEXASNUtility::check(pki.privateKey.get_value(key, keyLen), kSrc, __LINE__);
  vexkm::setRecordBuffer(item->privateKey, item->privateKeyLength, key, keyLen);
  if (auto factory = KMCMS_GetAlgorithmFactory()) {
    try {
      item->keySize = VEXKRYKey::fromPrivateKeyInfo(der, *factory).getKeySizeInBits();
    } catch (VEXException&) {
      item->keySize = 0;  // an algorithm the crypto layer does not know
    }
  }
  return item.release();
}

VEXKM_CertReqInfoItem* KMCMS_GetCertReqInfoItemFromAsnCertReqInfo(
    const VEXASNCertificationRequestInfo& info) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetCertReqInfoItemFromAsnCertReqInfo()");
  ReqInfoHolder item;
  vexkm::setRecordDer(item->der, item->derLength, info);
  item->subject = KMCMS_GetDNFromAsnName(info.subject);
  VEXBuffer spki = VEXASNUtility::getDEREncoding(info.subjectPKInfo);
  vexkm::setRecordBuffer(item->publicKeyInfo, item->publicKeyInfoLength, spki.data(), spki.length());
  vexkm::setRecordDer(item->attributes, item->attributesLength, info.attributes);
  item->keySize = KMCMS_GetKeySizeInBits(spki);
  return item.release();
}

VEXKM_CertReqItem* KMCMS_GetCertReqItemFromAsnCertReq(const VEXASNCertificationRequest& request) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetCertReqItemFromAsnCertReq()");
  ReqHolder item;
  vexkm::setRecordDer(item->der, item->derLength, request);
  const uint8_t* sig = nullptr;
  size_t bits = 0;
  VEXASNUtility::check(request.signature.get_value(sig, bits), kSrc, __LINE__);
  vexkm::setRecordBuffer(item->signature, item->signatureLength, sig, bits >> 3);
  vexkm::setRecordDer(item->sigAlgDer, item->sigAlgDerLength, request.signatureAlgorithm);
  item->sigAlgOid = KMCMS_GetOIDString(request.signatureAlgorithm.algorithm);
  item->sigAlgName = KMCMS_GetOIDNameString(request.signatureAlgorithm.algorithm);
  item->reqInfo = KMCMS_GetCertReqInfoItemFromAsnCertReqInfo(request.certificationRequestInfo);
  return item.release();
}

VEXKM_KeyItem* KMCMS_GetKeyItemFromKeyCertItem(const VEXKeyCertItem& item) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeyItemFromKeyCertItem()");
  const VEXKeyItem& key = item.getKeyItem();
  return keyCertItem(item, item.getCertItem().getCertificateDER(), key.getEncryptedPrivateKeyInfoDER(),
                     key.isTokenKey());
}

VEXKM_KeyItem* KMCMS_GetKeyItemFromEncKeyCertItem(const VEXEncKeyCertItem& item) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeyItemFromEncKeyCertItem()");
  return keyCertItem(item, item.getCertItem().getCertificateDER(), item.getEncKeyInfoDER(), false);
}

VEXKM_KeyItem* KMCMS_GetKeyItemFromCertItem(const VEXCertItem& item) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeyItemFromCertItem()");
  KeyHolder key;
  setLabel(key->label, item.getLabelAsString());
  copyFlags(*key, item);
  attachCertificateDer(*key, item.getCertificateDER());
  return key.release();
}

VEXKM_KeyItem* KMCMS_GetKeyItemFromKeyItem(const VEXKeyItem& item) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeyItemFromKeyItem()");
  KeyHolder key;
  setLabel(key->label, item.getLabelAsString());
  copyFlags(*key, item);
  attachEpkiDer(key->epkiItem, item.getEncryptedPrivateKeyInfoDER());
  key->hasPrivateKey = (key->epkiItem != nullptr || item.isTokenKey()) ? 1 : 0;
  return key.release();
}

VEXKM_KeyItem* KMCMS_GetKeyItem(const VEXCrlItem& item) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeyItem()");
  KeyHolder key;
  try {
    setLabel(key->label, item.getLabelAsString());
    key->isCrl = 1;
    const VEXBuffer& crl = item.getCrlDER();
    vexkm::setRecordBuffer(key->crlDer, key->crlDerLength, crl.data(), crl.length());
  } catch (const std::bad_alloc&) {
    VEXKM_CALLTRACE("%s", "KMCMS_GetKeyItem bad alloc");
    throw;
  }
  return key.release();
}

VEXKM_KeyItem* KMCMS_GetKeyItemFromKeyRec(const VEXASNKeyDBRecord& record) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeyItemFromKeyRec()");
  KeyHolder key;
  key->label = KMCMS_GetStringFromVEXASNLabelString(record.label);
  key->isTrusted = KMCMS_GetIsTrusted(record) ? 1 : 0;
  key->isDefault = KMCMS_GetIsDefault(record) ? 1 : 0;
  if (const VEXASNx509Certificate* cert = record.getCertificate()) attachCertificate(*key, *cert);
  if (const VEXASNEncryptedPrivateKeyInfo* epki = record.getEncryptedPrivateKeyInfo()) {
    key->epkiItem = KMCMS_GetEPKIItemFromAsnEPKI(*epki);
    key->hasPrivateKey = 1;
  }
  return key.release();
}

VEXKM_ReqKeyItem* KMCMS_GetReqKeyItemFromKeyCertReqItem(const VEXKeyCertReqItem& item) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetReqKeyItemFromKeyCertReqItem()");
  ReqKeyHolder req;
  setLabel(req->label, item.getLabelAsString());
  auto request = vexkm::decodeDer<VEXASNCertificationRequest>(item.getCertificationRequestDER());
  req->certReqItem = KMCMS_GetCertReqItemFromAsnCertReq(*request);
  req->keySize = req->certReqItem->reqInfo->keySize;
  attachEpkiDer(req->epkiItem, item.getKeyItem().getEncryptedPrivateKeyInfoDER());
  return req.release();
}

VEXKM_ReqKeyItem* KMCMS_GetReqKeyItemFromKeyPairRec(const VEXASNKeyPairRecord& record) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetReqKeyItemFromKeyPairRec()");
  const VEXASNKeyPair* pair = record.getKeyPair();
  if (pair == nullptr) VEXASNUtility::check(VEXASNStatus::VALUE_MISSING, kSrc, __LINE__);
  ReqKeyHolder req;
  req->label = KMCMS_GetStringFromVEXASNLabelString(record.label);
  req->certReqItem = KMCMS_GetCertReqItemFromAsnCertReq(pair->certificationRequest);
  req->keySize = req->certReqItem->reqInfo->keySize;
  req->epkiItem = KMCMS_GetEPKIItemFromAsnEPKI(pair->privateKey);
  return req.release();
}
