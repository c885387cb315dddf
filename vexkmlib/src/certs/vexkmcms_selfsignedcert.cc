#include "vexkmcms_selfsignedcert.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexkmcms_certmaker.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_extensions.h"
#include "vexkmcms_keyparams.h"
#include "vexkmcms_name.h"
#include "vexkmcms_newitem.h"
#include "vexkmcms_output.h"
#include "vexkmcms_selfsigned.h"
#include "vexkmcms_storekey.h"
#include "vexkmdropvalmgr.h"
#include "vexkmguard.h"
#include "vexkmpemfile.h"
#include "vexkmtrace.h"
#include "vexp12items.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/certs/vexkmcms_selfsignedcert";
constexpr unsigned kDiffieHellmanCode = 25;

// Takes the default flag from every other key of the store, and gives it
// back to those that had it unless keep() was called: the new default key
// must be the only one, and a failed call must leave the old one as it was.
class DefaultHandover {
 public:
  DefaultHandover(VEXDataStore& store, const VEXString& newDefault) : store_(store) {
    std::vector<std::unique_ptr<VEXKeyCertItem>> others;
    {
      std::unique_ptr<VEXDataStore::Iterator> it(store.createKeyCertIterator());
      while (it) {
        std::unique_ptr<VEXKeyCertItem> item(store.getNextKeyCertItem(*it));
        if (!item) break;
        if (item->isDefault() && item->getLabelAsString() != newDefault) others.push_back(std::move(item));
      }
    }
    for (auto& item : others) {
      item->setDefault(false);
      if (!store.updateItem(*item)) throw vexkm::CodeError(VEXKM_ERR_DATABASE);
      cleared_.push_back(std::move(item));
    }
  }
  ~DefaultHandover() {
    if (kept_) return;
    for (auto& item : cleared_) {
      item->setDefault(true);
      try {
        store_.updateItem(*item);
      } catch (...) {
      }
    }
  }
  DefaultHandover(const DefaultHandover&) = delete;
  DefaultHandover& operator=(const DefaultHandover&) = delete;
  void keep() { kept_ = true; }

 private:
  VEXDataStore& store_;
  std::vector<std::unique_ptr<VEXKeyCertItem>> cleared_;
  bool kept_ = false;
};
}  // namespace

int KMCMS_CreateSelfSignedCertSigExt(VEXKM_DB_HANDLE handle, const char* label,
                                     unsigned char setDefault, int version, int keySize,
                                     const VEXKM_DNItem* dnItem, int validityDays, int sigAlg,
                                     const unsigned char* extDer, uint32_t extDerLength,
                                     const char* fileName, unsigned char base64,
                                     unsigned char** outDer, int32_t* outLength) {
  VEXKM_TRACE_FUNCTION("KMCMS_CreateSelfSignedCertSigExt()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (label == nullptr || *label == '\0' || dnItem == nullptr || validityDays == 0 ||
      (outDer != nullptr && outLength == nullptr) || (extDerLength != 0 && extDer == nullptr))
    return VEXKM_ERR_NULL_PARAMETER;
  if (vexkm::traceOn(vexkm::kLevelInfo)) [[unlikely]]
    KMTrace_InfoText(kSrc, __LINE__, std::string("keyLabel:") + label);
  return vexkm::guard([&] {
    vexkm::NewItemTarget target(handle, label);
    const unsigned code = static_cast<unsigned>(sigAlg);
    KMCMS_CheckSignatureCodeForNewKey(code);
    const unsigned bits = KMCMS_KeySizeForNewKey(keySize);
    if (!KMCMS_StoreTakesKeyBytes(target.store())) throw vexkm::CodeError(VEXKM_ERR_UNSUPPORTED_OPTION);

    VEXASNx500Name name;
    KMCMS_BuildName(dnItem, name);
    VEXASNx509Certificate certificate;
    VEXKRYKey privateKey;
    const std::unique_ptr<VEXASNObject> parameters = KMCMS_StoredKeyParameters(
        target.store(), code == 0 ? KMCMS_GetDefaultSignatureCode() : code);
    KMCMS_MakeSelfSignedCertSigExt(target.factory(), code, bits, parameters.get(),
                                   name, version, validityDays, VEXBuffer(extDer, extDerLength),
                                   certificate, privateKey);
    const VEXBuffer der = VEXASNUtility::getDEREncoding(certificate);
    const unsigned madeCode = code == 0 ? KMCMS_GetDefaultSignatureCode() : code;
    // A Diffie-Hellman key cannot sign: its certificate carries a
    // placeholder and is never trusted on its own signature.
    if (madeCode != kDiffieHellmanCode &&
        !KMCMS_CertIsSelfSigned(certificate, der.data(), static_cast<uint32_t>(der.length()),
                                target.processFactory()))
      return int{VEXKM_ERR_VALIDATION_KEY_SIGNATURE};
    std::optional<KMCMS_DerCopy> copy;
    if (outDer != nullptr) copy.emplace(der);

    const VEXString itemLabel(label);
    const VEXBuffer epki = KMCMS_EncryptPrivateKeyForStore(target.store(), privateKey.getPrivateKeyInfo());
    // Trusted on its own signature only: a Diffie-Hellman certificate has
    // none, and only an issuer's signature could make it trusted.
    uint32_t flags = madeCode == kDiffieHellmanCode ? 0 : VEXStoreItem::kTrusted;
    if (setDefault != 0) flags |= VEXStoreItem::kDefault;
    const VEXCertItem certItem = vexp12items::makeCertItem(der, itemLabel, flags);
    VEXKeyCertItem item(vexp12items::makeKeyItem(epki, certItem.getIndex().publicKey, itemLabel, flags),
                        certItem);
    // The flag moves first, so that what it is taken from is known: a store
    // that clears the other defaults itself on the insert would leave
    // nothing to give back.
    std::optional<DefaultHandover> handover;
    if (setDefault != 0) handover.emplace(target.store(), itemLabel);
    if (!target.store().insertItem(item)) return int{VEXKM_ERR_DATABASE};
    // Dropped again after a removal too: a validation in between may have
    // cached a manager that saw the item.
    vexkm::DropValMgrOnExit drop{target.entry()};
    target.entry().dropValMgr();
    vexkm::StoredItemUndo undo(target.store(), item);

    std::optional<KMCMS_OutputFile> file;
    if (fileName != nullptr) {
      file.emplace(fileName);
      int rc = file->write(der, base64 != 0, vexkm::kMsgCertificate);
      if (rc != 0) {
        file->undo();
        return rc;
      }
    }
    undo.keep();
    if (handover) handover->keep();
    if (copy) copy->handTo(outDer, outLength);
    return 0;
  });
}

int KMCMS_CreateSelfSignedCert(VEXKM_DB_HANDLE handle, const char* label, unsigned char setDefault,
                               int version, int keySize, const VEXKM_DNItem* dnItem,
                               int validityDays, const char* fileName, unsigned char base64) {
  VEXKM_TRACE_FUNCTION("KMCMS_CreateSelfSignedCert()");
  return KMCMS_CreateSelfSignedCertSigExt(handle, label, setDefault, version, keySize, dnItem,
                                          validityDays,
                                          static_cast<int>(KMCMS_GetDefaultSignatureCode()),
                                          nullptr, 0, fileName, base64, nullptr, nullptr);
}

int KMCMS_CreateSelfSignedCertWithExtensions(VEXKM_DB_HANDLE handle, const char* label, int version,
                                             int keySize, const VEXKM_DNItem* dnItem,
                                             int validityDays, int sigAlg,
                                             const VEXKM_ExtensionRecord* extRecord,
                                             unsigned char** outDer, int32_t* outLength) {
  VEXKM_TRACE_FUNCTION("KMCMS_CreateSelfSignedCertWithExtensions()");
  VEXBuffer extensions;
  int rc = vexkm::guard([&] {
    if (extRecord == nullptr) return 0;
    VEXASNx509Extensions list;
    KMCMS_BuildExtensions(list, extRecord);
    // A record that asks for nothing gives a certificate with the key
    // identifiers alone, not an empty extension list.
    if (list.get_child_count() > 0) extensions = VEXASNUtility::getDEREncoding(list);
    return 0;
  });
  if (rc != 0) return rc;
  return KMCMS_CreateSelfSignedCertSigExt(handle, label, 0, version, keySize, dnItem, validityDays,
                                          sigAlg, extensions.data(),
                                          static_cast<uint32_t>(extensions.length()), nullptr, 0,
                                          outDer, outLength);
}
