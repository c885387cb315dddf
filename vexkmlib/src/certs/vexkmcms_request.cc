#include "vexkmcms_request.h"

#include <memory>
#include <optional>
#include <string>

#include "vexasnoid.h"
#include "vexasnutility.h"
#include "vexexception.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_extensions.h"
#include "vexkmcms_keydb.h"
#include "vexkmcms_keyparams.h"
#include "vexkmcms_keypair.h"
#include "vexkmcms_name.h"
#include "vexkmcms_newitem.h"
#include "vexkmcms_output.h"
#include "vexkmcms_records.h"
#include "vexkmcms_sigalg.h"
#include "vexkmcms_storekey.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmpemfile.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"
#include "vexp12items.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/certs/vexkmcms_request";

VEXBuffer placeholderSignature() {
  static constexpr unsigned char kZero[] = {0x00};
  return VEXBuffer(kZero, sizeof kZero);
}

VEXBuffer signatureBytes(const VEXASNBitString& bits) {
  const uint8_t* data = nullptr;
  size_t count = 0;
  VEXASNUtility::check(bits.get_value(data, count), kSrc, __LINE__);
  return VEXBuffer(data, (count + 7) / 8);
}
}  // namespace

bool KMCMS_SignCertificationRequest(const VEXKRYCompositeAlgorithmFactory& factory, unsigned sigAlg,
                                    const VEXKRYKey& privateKey,
                                    const VEXASNCertificationRequestInfo& info,
                                    VEXASNCertificationRequest& request) {
  VEXKM_TRACE_FUNCTION("KMCMS_SignCertificationRequest");
  const VEXBuffer algDER = KMCMS_SignatureAlgorithmDER(sigAlg, &privateKey);
  VEXASNAlgorithmID algId;
  VEXASNUtility::setDEREncoding(algDER, algId);
  // A Diffie-Hellman key cannot sign: its request only carries the key.
  const bool canSign = !algId.algorithm.is_equal(VEXASNOID::VALUE_DiffieHellman);
  const VEXBuffer signature =
      canSign ? VEXKRYUtility::signData(privateKey, algDER, VEXASNUtility::getDEREncoding(info), factory)
              : placeholderSignature();
  VEXASNBitString value;
  VEXASNUtility::check(value.set_value(signature.data(), signature.length() * 8), kSrc, __LINE__);
  KMCMS_BuildCertificationRequest(info, algId, value, request);
  return canSign;
}

bool KMCMS_IsCertReqSigned(const VEXASNCertificationRequest& request,
                           const VEXKRYCompositeAlgorithmFactory& factory) {
  const VEXASNCertificationRequestInfo& info = request.certificationRequestInfo;
  VEXKRYKey key =
      VEXKRYKey::fromSubjectPublicKeyInfo(VEXASNUtility::getDEREncoding(info.subjectPKInfo), factory);
  return VEXKRYUtility::verifyData(key, VEXASNUtility::getDEREncoding(request.signatureAlgorithm),
                                   VEXASNUtility::getDEREncoding(info),
                                   signatureBytes(request.signature), factory);
}

void KMCMS_BuildExtensionRequestAttribute(VEXASNAttributes& attributes,
                                          const VEXASNx509Extensions& extensions) {
  VEXKM_TRACE_FUNCTION("KMCMS_BuildExtensionRequestAttribute");
  VEXASNAttribute* attribute = attributes.add_child();
  if (attribute == nullptr) throw VEXException(kSrc, __LINE__, 571001, "attribute not added");
  int rc = attribute->type.set_value(VEXASNOID::VALUE_PKCS9_ExtensionRequest);
  if (rc != 0) throw VEXException(kSrc, __LINE__, rc, "extensionRequest type");
  VEXASNx509ExtensionReq values;
  VEXASNx509Extensions* value = values.add_child();
  if (value == nullptr) throw VEXException(kSrc, __LINE__, 571001, "extensions not added");
  VEXASNUtility::copy(extensions, *value);
  const VEXBuffer der = VEXASNUtility::getDEREncoding(values);
  VEXASNUtility::check(attribute->values.set_value(der.data(), der.length()), kSrc, __LINE__);
}

VEXBuffer KMCMS_ExtensionRequestAttributesDER(const VEXKM_ExtensionRecord* record) {
  if (record == nullptr) return VEXBuffer();
  VEXASNx509Extensions extensions;
  KMCMS_BuildExtensions(extensions, record);
  // No extension asked for: a request without attributes, not an empty
  // extensionRequest.
  if (extensions.get_child_count() == 0) return VEXBuffer();
  VEXASNCertificationRequestInfo holder;
  KMCMS_BuildExtensionRequestAttribute(holder.attributes.get_value(), extensions);
  return VEXASNUtility::getDEREncoding(holder.attributes);
}

int KMCMS_CreateNewCertReqSigExt(VEXKM_DB_HANDLE handle, const char* label, int keySize,
                                 const VEXKM_DNItem* dnItem, int sigAlg,
                                 const unsigned char* attrDer, uint32_t attrLen,
                                 const char* fileName, unsigned char** derOut,
                                 uint32_t* derLenOut) {
  VEXKM_TRACE_FUNCTION("KMCMS_CreateNewCertReqSigExt()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (label == nullptr || *label == '\0' || dnItem == nullptr ||
      (derOut != nullptr && derLenOut == nullptr) || (attrLen != 0 && attrDer == nullptr))
    return VEXKM_ERR_NULL_PARAMETER;
  if (vexkm::traceOn(vexkm::kLevelInfo)) [[unlikely]]
    KMTrace_InfoText(kSrc, __LINE__, std::string("keyLabel:") + label);
  if (derOut != nullptr) {
    *derOut = nullptr;
    *derLenOut = 0;
  }
  return vexkm::guard([&] {
    vexkm::NewItemTarget target(handle, label);
    const unsigned code = static_cast<unsigned>(sigAlg);
    // Everything that can be refused without a key is refused before one
    // is made: a token keeps no requests and takes no key bytes.
    KMCMS_CheckSignatureCodeForNewKey(code);
    const unsigned bits = KMCMS_KeySizeForNewKey(keySize);
    if (!KMCMS_StoreTakesKeyBytes(target.store())) throw vexkm::CodeError(VEXKM_ERR_UNSUPPORTED_OPTION);
    const VEXKRYCompositeAlgorithmFactory& factory = target.factory();

    VEXKRYKey privateKey;
    VEXKRYKey publicKey;
    const unsigned keyCode = code == 0 ? KMCMS_GetDefaultSignatureCode() : code;
    const std::unique_ptr<VEXASNObject> parameters = KMCMS_StoredKeyParameters(target.store(), keyCode);
    int rc = KMCMS_MakeKeyPair(factory, static_cast<int>(keyCode), bits,
                               parameters.get(), privateKey, publicKey);
    if (rc != 0) return rc;
    VEXASNSubjectPublicKeyInfo spki;
    VEXASNUtility::setDEREncoding(publicKey.getSubjectPublicKeyInfo(), spki);
    if (std::optional<KMCMS_SignatureCode> entry = KMCMS_FindSignatureCode(code); entry && entry->pssPublicKey) {
      rc = KMCMS_MarkPublicKeyPSS(spki);
      if (rc != 0) return rc;
    }
    VEXASNx500Name subject;
    KMCMS_BuildName(dnItem, subject);
    VEXASNCertificationRequestInfo info;
    KMCMS_BuildCertificationRequestInfo(subject, spki, VEXBuffer(attrDer, attrLen), info);
    VEXASNCertificationRequest request;
    const bool isSigned = KMCMS_SignCertificationRequest(factory, code, privateKey, info, request);
    if (isSigned && !KMCMS_IsCertReqSigned(request, factory)) return int{VEXKM_ERR_VALIDATION_KEY_SIGNATURE};
    const VEXBuffer der = VEXASNUtility::getDEREncoding(request);
    std::optional<KMCMS_DerCopy> copy;
    if (derOut != nullptr) copy.emplace(der);

    const VEXString itemLabel(label);
    const VEXBuffer epki = KMCMS_EncryptPrivateKeyForStore(target.store(), privateKey.getPrivateKeyInfo());
    const VEXStoreItemIndex index = vexp12items::requestIndex(der);
    const VEXKeyCertReqItem item = vexp12items::makeRequestItem(
        der, vexp12items::makeKeyItem(epki, index.publicKey, itemLabel, 0), itemLabel);
    if (!target.store().insertItem(item)) return int{VEXKM_ERR_DATABASE};
    vexkm::StoredItemUndo undo(target.store(), item);

    KMCMS_CallTrace("KMCMS_CreateNewCertReqSigExt 200");
    if (fileName != nullptr) {
      KMCMS_OutputFile file(fileName);
      rc = file.write(der, true, vexkm::kMsgCertRequest);
      if (rc != 0) return rc;
    }
    KMCMS_CallTrace("KMCMS_CreateNewCertReqSigExt 300");
    undo.keep();
    if (copy) copy->handTo(derOut, derLenOut);
    return 0;
  });
}

int KMCMS_CreateNewCertReq(VEXKM_DB_HANDLE handle, const char* label, int keySize,
                           const VEXKM_DNItem* dnItem, const char* fileName,
                           unsigned char** derOut, uint32_t* derLenOut) {
  VEXKM_TRACE_FUNCTION("KMCMS_CreateNewCertReq()");
  return KMCMS_CreateNewCertReqSigExt(handle, label, keySize, dnItem,
                                      static_cast<int>(KMCMS_GetDefaultSignatureCode()), nullptr, 0,
                                      fileName, derOut, derLenOut);
}

int KMCMS_CreateNewCertReqWithExtensions(VEXKM_DB_HANDLE handle, const char* label, int keySize,
                                         const VEXKM_DNItem* dnItem, int sigAlg,
                                         const VEXKM_ExtensionRecord* extRecord,
                                         unsigned char** derOut, uint32_t* derLenOut) {
  VEXKM_TRACE_FUNCTION("KMCMS_CreateNewCertReqWithExtensions()");
  VEXBuffer attributes;
  int rc = vexkm::guard([&] {
    attributes = KMCMS_ExtensionRequestAttributesDER(extRecord);
    return 0;
  });
  if (rc != 0) return rc;
  return KMCMS_CreateNewCertReqSigExt(handle, label, keySize, dnItem, sigAlg, attributes.data(),
                                      static_cast<uint32_t>(attributes.length()), nullptr, derOut,
                                      derLenOut);
}
