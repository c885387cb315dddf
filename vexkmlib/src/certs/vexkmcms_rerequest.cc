#include "vexkmcms_rerequest.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "vexasnutility.h"
#include "vexcompositedatastore.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_keyrecords.h"
#include "vexkmcms_output.h"
#include "vexkmcms_records.h"
#include "vexkmcms_request.h"
#include "vexkmcms_storekey.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmpemfile.h"
#include "vexkmcms_privkey.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"
#include "vexslotdatastore.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/certs/vexkmcms_rerequest";

// The token behind the store (also behind an attached secondary), or null.
const VEXSlotDataStore* tokenOf(const VEXDataStore& store) {
  if (std::strcmp(store.getInstanceName(), "VEXCompositeDataStore") == 0) {
    const auto& composite = static_cast<const VEXCompositeDataStore&>(store);
    return composite.child_count() > 0 && composite.get_child(0) != nullptr
               ? tokenOf(*composite.get_child(0))
               : nullptr;
  }
  return dynamic_cast<const VEXSlotDataStore*>(&store);
}

// The signing key of a stored key item: a token key by its handle, else the
// key bytes decrypted under the database's password.
VEXKRYKey signingKeyOf(const VEXDataStore& store, const VEXKeyItem& key,
                       const VEXKRYCompositeAlgorithmFactory& factory) {
  if (key.isTokenKey()) {
    const VEXSlotDataStore* token = tokenOf(store);
    if (token == nullptr) throw vexkm::CodeError(VEXKM_ERR_KEYDB_PRIVATE_KEY_NULL);
    return token->getTokenKey(key);
  }
  if (key.getEncryptedPrivateKeyInfoDER().length() == 0)
    throw vexkm::CodeError(VEXKM_ERR_KEYDB_PRIVATE_KEY_NULL);
  return VEXKRYKey::fromPrivateKeyInfo(
      KMCMS_DecryptPrivateKeyFromStore(store, key.getEncryptedPrivateKeyInfoDER()), factory);
}

// No code asked for: SHA-256 with RSA for an RSA key, the key's own default
// (code 0) for every other kind, which cannot sign under an RSA code.
unsigned defaultCodeFor(const VEXKRYKey& key) {
  const VEXKRYKeyAlgorithm algorithm = key.getAlgorithm();
  return algorithm == VEXKRYKeyAlgorithm::RSA ? KMCMS_GetDefaultSignatureCode() : 0;
}

int recreate(VEXKM_DB_HANDLE handle, const char* label, std::optional<unsigned> code,
             const unsigned char* attrDer, uint32_t attrLen, const char* fileName,
             unsigned char** derOut, uint32_t* derLenOut) {
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (label == nullptr || *label == '\0' || (fileName == nullptr && derOut == nullptr) ||
      (derOut != nullptr && derLenOut == nullptr) || (attrLen != 0 && attrDer == nullptr))
    return VEXKM_ERR_NULL_PARAMETER;
  if (vexkm::traceOn(vexkm::kLevelInfo)) [[unlikely]]
    KMTrace_InfoText(kSrc, __LINE__, std::string("keyLabel:") + label);
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int rc = DBList_getOpenDBEntry(handle, entry);
    if (rc != 0) return rc;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    if (!store) return int{VEXKM_ERR_INVALID_DB_HANDLE};
    std::shared_ptr<const VEXKRYCompositeAlgorithmFactory> factory = store->getAlgorithmFactory();
    if (!factory) factory = KMCMS_GetAlgorithmFactory();
    if (!factory) return int{VEXKM_ERR_NOT_INITIALIZED};

    const VEXBuffer key(label, std::strlen(label));
    const std::optional<VEXBuffer> attributes =
        attrLen != 0 ? std::optional<VEXBuffer>(VEXBuffer(attrDer, attrLen)) : std::nullopt;
    VEXASNCertificationRequestInfo info;
    VEXKRYKey privateKey;
    if (std::unique_ptr<VEXKeyCertReqItem> pending(store->getItem(VEXDataStore::KEYCERTREQ_INDEX_LABEL, key));
        pending) {
      VEXASNCertificationRequest stored;
      VEXASNUtility::setDEREncoding(pending->getCertificationRequestDER(), stored);
      const VEXASNCertificationRequestInfo& old = stored.certificationRequestInfo;
      KMCMS_BuildCertificationRequestInfo(
          old.subject, old.subjectPKInfo,
          attributes ? *attributes : VEXASNUtility::getDEREncoding(old.attributes), info);
      privateKey = signingKeyOf(*store, pending->getKeyItem(), *factory);
    } else if (std::unique_ptr<VEXKeyCertItem> owned(store->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, key));
               owned) {
      VEXASNx509Certificate certificate;
      VEXASNUtility::setDEREncoding(owned->getCertItem().getCertificateDER(), certificate);
      const VEXASNTBSCertificate& tbs = certificate.tbsCertificate;
      KMCMS_BuildCertificationRequestInfo(tbs.subject, tbs.subjectPublicKeyInfo,
                                          attributes ? *attributes : VEXBuffer(), info);
      privateKey = signingKeyOf(*store, owned->getKeyItem(), *factory);
    } else {
      return int{VEXKM_ERR_REQKEYDB_NULL};
    }

    VEXASNCertificationRequest request;
    const unsigned sigCode = code ? *code : defaultCodeFor(privateKey);
    if (KMCMS_SignCertificationRequest(*factory, sigCode, privateKey, info, request) &&
        !KMCMS_IsCertReqSigned(request, *factory))
      return int{VEXKM_ERR_VALIDATION_KEY_SIGNATURE};
    const VEXBuffer der = VEXASNUtility::getDEREncoding(request);
    std::optional<KMCMS_DerCopy> copy;
    if (derOut != nullptr) copy.emplace(der);
    if (fileName != nullptr) {
      KMCMS_OutputFile file(fileName);
      rc = file.write(der, true, vexkm::kMsgCertRequest);
      if (rc != 0) return rc;
    }
    if (copy) copy->handTo(derOut, derLenOut);
    return 0;
  });
}
int fromKeyRecord(const VEXASNKeyRecord& record, const char* password, std::optional<unsigned> code,
                  VEXASNCertificationRequest& request) {
  return vexkm::guard([&] {
    if (!KMCMS_IsEncryptedPrivateKeyInfoPresent(record)) return int{VEXKM_ERR_KEYDB_PRIVATE_KEY_NULL};
    const VEXASNx509Certificate* certificate = record.getCertificate();
    if (certificate == nullptr) return int{VEXKM_ERR_KEYREC_CERTIFICATE_NULL};
    if (password == nullptr) return int{VEXKM_ERR_NULL_PARAMETER};
    const std::shared_ptr<const VEXKRYCompositeAlgorithmFactory> factory = KMCMS_GetAlgorithmFactory();
    if (!factory) return int{VEXKM_ERR_NOT_INITIALIZED};
    // Sensitive buffers: the password and the clear key are wiped when they go.
    const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer(password);
    const VEXKRYKey privateKey = VEXKRYKey::fromPrivateKeyInfo(
        KMCMS_DecryptPrivateKeyInfoDER(VEXASNUtility::getDEREncoding(*record.getEncryptedPrivateKeyInfo()), pw),
        *factory);
    const VEXASNTBSCertificate& tbs = certificate->tbsCertificate;
    // A record whose private key belongs to another certificate gives no
    // request: it would carry a public key its signer does not hold.
    const VEXKRYKey publicKey = VEXKRYKey::fromSubjectPublicKeyInfo(
        VEXASNUtility::getDEREncoding(tbs.subjectPublicKeyInfo), *factory);
    if (privateKey.evp() == nullptr || publicKey.evp() == nullptr ||
        EVP_PKEY_eq(privateKey.evp(), publicKey.evp()) != 1)
      return int{VEXKM_ERR_VALIDATION_KEY_PAIR};
    VEXASNCertificationRequestInfo info;
    KMCMS_BuildCertificationRequestInfo(tbs.subject, tbs.subjectPublicKeyInfo, VEXBuffer(), info);
    VEXASNCertificationRequest made;
    const unsigned sigCode = code ? *code : defaultCodeFor(privateKey);
    if (KMCMS_SignCertificationRequest(*factory, sigCode, privateKey, info, made) &&
        !KMCMS_IsCertReqSigned(made, *factory))
      return int{VEXKM_ERR_VALIDATION_KEY_SIGNATURE};
    KMCMS_CopyObject(made, request);
    return 0;
  });
}
}  // namespace

int KMCMS_ReCreateCertReqFromKeyRecordSig(const VEXASNKeyRecord& record, const char* password,
                                          int sigAlg, VEXASNCertificationRequest& request) {
  VEXKM_TRACE_FUNCTION("KMCMS_ReCreateCertReqFromKeyRecordSig()");
  return fromKeyRecord(record, password, static_cast<unsigned>(sigAlg), request);
}

int KMCMS_ReCreateCertReqFromKeyRecord(const VEXASNKeyRecord& record, const char* password,
                                       VEXASNCertificationRequest& request) {
  VEXKM_TRACE_FUNCTION("KMCMS_ReCreateCertReqFromKeyRecord()");
  return fromKeyRecord(record, password, std::nullopt, request);
}

int KMCMS_ReCreateCertReqFromKeyPairRecord(const VEXASNKeyPairRecord& record, unsigned char** data,
                                           uint32_t* length) {
  VEXKM_TRACE_FUNCTION("KMCMS_ReCreateCertReqFromKeyPairRecord()");
  if (data == nullptr || length == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    const VEXASNKeyPair* pair = record.getKeyPair();
    if (pair == nullptr) return int{VEXKM_ERR_REQKEYDB_NULL};
    KMCMS_DerCopy copy(VEXASNUtility::getDEREncoding(pair->certificationRequest));
    copy.handTo(data, length);
    return 0;
  });
}

int KMCMS_ReCreateCertReqSig(VEXKM_DB_HANDLE handle, const char* label, int sigAlg,
                             const unsigned char* attrDer, uint32_t attrLen, const char* fileName,
                             unsigned char** derOut, uint32_t* derLenOut) {
  VEXKM_TRACE_FUNCTION("KMCMS_ReCreateCertReqSig()");
  return recreate(handle, label, static_cast<unsigned>(sigAlg), attrDer, attrLen, fileName, derOut,
                  derLenOut);
}

int KMCMS_ReCreateCertReq(VEXKM_DB_HANDLE handle, const char* label, const char* fileName,
                          unsigned char** derOut, uint32_t* derLenOut) {
  VEXKM_TRACE_FUNCTION("KMCMS_ReCreateCertReq()");
  return recreate(handle, label, std::nullopt, nullptr, 0, fileName, derOut, derLenOut);
}

int KMCMS_ReCreateCertReqWithExtensions(VEXKM_DB_HANDLE handle, const char* label, int sigAlg,
                                        const VEXKM_ExtensionRecord* extRecord,
                                        unsigned char** derOut, uint32_t* derLenOut) {
  VEXKM_TRACE_FUNCTION("KMCMS_ReCreateCertReqWithExtensions()");
  VEXBuffer attributes;
  int rc = vexkm::guard([&] {
    attributes = KMCMS_ExtensionRequestAttributesDER(extRecord);
    return 0;
  });
  if (rc != 0) return rc;
  return recreate(handle, label, static_cast<unsigned>(sigAlg), attributes.data(),
                  static_cast<uint32_t>(attributes.length()), nullptr, derOut, derLenOut);
}
