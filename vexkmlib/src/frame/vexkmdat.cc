// Init and Free functions of the exported item records. Every buffer is
// wiped before it is released, whatever it holds; strings are released
// without wiping. Lists are walked iteratively, so a long list cannot
// exhaust the stack.
#include "vexkmdat.h"

#include <cstring>
#include <stdexcept>

#include "vexkmtrace.h"
#include "vexkmutil.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmdat";

template <class Record>
void clearRecord(Record** item) {
  if (item == nullptr || *item == nullptr) return;
  std::memset(*item, 0, sizeof(Record));
}

void freeString(char*& s) {
  VEXKM_Free(s);
  s = nullptr;
}

void freeBuffer(unsigned char*& data, uint32_t& length) {
  KMCMS_WipeAndFree(data, length);
  data = nullptr;
  length = 0;
}
}  // namespace

namespace vexkm {
void setRecordBuffer(unsigned char*& data, uint32_t& length, const void* src, size_t len) {
  freeBuffer(data, length);
  if (src == nullptr || len == 0) return;
  if (len > UINT32_MAX) throw std::length_error("record buffer above 4 GiB");
  auto* copy = static_cast<unsigned char*>(vex_malloc(len, nullptr));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, src, len);
  data = copy;
  length = static_cast<uint32_t>(len);
}

void setRecordString(char*& field, const char* text) {
  char* copy = nullptr;
  if (text != nullptr) {
    copy = vex_strdup(text, nullptr);
    if (copy == nullptr) throw std::bad_alloc();
  }
  VEXKM_Free(field);
  field = copy;
}
}  // namespace vexkm

// ------------------------------------------------------------------- Init

void VEXKM_InitCertReqInfoItem(VEXKM_CertReqInfoItem** item) { clearRecord(item); }
void VEXKM_InitCertReqItem(VEXKM_CertReqItem** item) { clearRecord(item); }
void VEXKM_InitCertExtensions(VEXKM_CertExtensions** item) { clearRecord(item); }
void VEXKM_InitCertExtItem(VEXKM_CertExtItem** item) { clearRecord(item); }

// ------------------------------------------------ Free (not exported)

void VEXKM_FreeCertExtItem(VEXKM_CertExtItem* item) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeCertExtItem");
  if (item == nullptr) return;
  freeBuffer(item->der, item->derLength);
  freeBuffer(item->value, item->valueLength);
  freeString(item->oid);
  freeString(item->name);
  VEXKM_Free(item);
}

void VEXKM_FreeCertExtItemList(VEXKM_CertExtItemList* list) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeCertExtItemList");
  while (list != nullptr) {
    VEXKM_CertExtItemList* next = list->next;
    VEXKM_FreeCertExtItem(list->extItem);
    VEXKM_Free(list);
    list = next;
  }
}

void VEXKM_FreeCertExtensions(VEXKM_CertExtensions* item) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeCertExtensions");
  if (item == nullptr) return;
  freeBuffer(item->der, item->derLength);
  VEXKM_FreeCertExtItemList(item->extList);
  item->extList = nullptr;
  VEXKM_Free(item);
}

extern "C" {

// ------------------------------------------------------- Init (exported)

VEXKM_EXPORT void VEXKM_InitDNItem(VEXKM_DNItem** item) { clearRecord(item); }

VEXKM_EXPORT void VEXKM_InitCertItem(VEXKM_CertItem** item) { clearRecord(item); }

VEXKM_EXPORT void VEXKM_InitPrivKeyInfoItem(VEXKM_PrivKeyInfoItem** item) {
  VEXKM_TRACE_FUNCTION("VEXKM_InitPrivKeyInfoItem");
  clearRecord(item);
}

VEXKM_EXPORT void VEXKM_InitEPKIItem(VEXKM_EPKIItem** item) {
  VEXKM_TRACE_FUNCTION("VEXKM_InitEPKIItem");
  clearRecord(item);
}

VEXKM_EXPORT void VEXKM_InitKeyItem(VEXKM_KeyItem** item) {
  VEXKM_TRACE_FUNCTION("VEXKM_InitKeyItem");
  clearRecord(item);
}

VEXKM_EXPORT void VEXKM_InitReqKeyItem(VEXKM_ReqKeyItem** item) {
  VEXKM_TRACE_FUNCTION("VEXKM_InitReqKeyItem");
  clearRecord(item);
}

// ------------------------------------------------------- Free (exported)

VEXKM_EXPORT void VEXKM_FreeDNItem(VEXKM_DNItem* item) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeDNItem");
  if (item == nullptr) return;
  freeString(item->commonName);
  freeString(item->orgUnitName);
  freeString(item->orgName);
  freeString(item->localityName);
  freeString(item->stateName);
  freeString(item->postalCode);
  freeString(item->countryName);
  freeString(item->emailAddress);
  freeString(item->domainComponent);
  freeString(item->reserved);
  freeString(item->dnString);
  freeBuffer(item->der, item->derLength);
  VEXKM_Free(item);
}

VEXKM_EXPORT void VEXKM_FreeCertReqInfoItem(VEXKM_CertReqInfoItem* item) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeCertReqInfoItem");
  if (item == nullptr) return;
  freeBuffer(item->der, item->derLength);
  VEXKM_FreeDNItem(item->subject);
  item->subject = nullptr;
  freeBuffer(item->publicKeyInfo, item->publicKeyInfoLength);
  freeBuffer(item->attributes, item->attributesLength);
  VEXKM_Free(item);
}

VEXKM_EXPORT void VEXKM_FreeCertReqItem(VEXKM_CertReqItem* item) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeCertReqItem");
  if (item == nullptr) return;
  freeBuffer(item->der, item->derLength);
  freeBuffer(item->signature, item->signatureLength);
  freeBuffer(item->sigAlgDer, item->sigAlgDerLength);
  freeString(item->sigAlgOid);
  freeString(item->sigAlgName);
  VEXKM_FreeCertReqInfoItem(item->reqInfo);
  item->reqInfo = nullptr;
  VEXKM_Free(item);
}

VEXKM_EXPORT void VEXKM_FreeCertItem(VEXKM_CertItem* item) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeCertItem");
  if (item == nullptr) return;
  freeBuffer(item->der, item->derLength);
  VEXKM_FreeDNItem(item->subject);
  item->subject = nullptr;
  VEXKM_FreeDNItem(item->issuer);
  item->issuer = nullptr;
  freeString(item->serialNumber);
  freeBuffer(item->signature, item->signatureLength);
  freeBuffer(item->sigAlgDer, item->sigAlgDerLength);
  freeString(item->sigAlgOid);
  freeString(item->sigAlgName);
  freeBuffer(item->publicKeyInfo, item->publicKeyInfoLength);
  VEXKM_FreeCertExtensions(item->extensions);
  item->extensions = nullptr;
  VEXKM_Free(item);
}

VEXKM_EXPORT void VEXKM_FreeCertItemList(VEXKM_CertItemList* list) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeCertItemList");
  while (list != nullptr) {
    VEXKM_CertItemList* next = list->next;
    VEXKM_FreeCertItem(list->certItem);
    VEXKM_Free(list);
    list = next;
  }
}

VEXKM_EXPORT void VEXKM_FreePrivKeyInfoItem(VEXKM_PrivKeyInfoItem* item) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreePrivKeyInfoItem");
  if (item == nullptr) return;
  freeBuffer(item->der, item->derLength);
  freeBuffer(item->algorithmDer, item->algorithmDerLength);
  freeString(item->algorithmOid);
  freeString(item->algorithmName);
  freeBuffer(item->privateKey, item->privateKeyLength);
  freeBuffer(item->reservedBuffer, item->reservedBufferLength);
  VEXKM_Free(item);
}

VEXKM_EXPORT void VEXKM_FreeEPKIItem(VEXKM_EPKIItem* item) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeEPKIItem");
  if (item == nullptr) return;
  freeBuffer(item->der, item->derLength);
  freeBuffer(item->algorithmDer, item->algorithmDerLength);
  freeBuffer(item->algorithmParams, item->algorithmParamsLength);
  freeString(item->algorithmOid);
  freeString(item->algorithmName);
  VEXKM_Free(item);
}

VEXKM_EXPORT void VEXKM_FreeKeyItem(VEXKM_KeyItem* item) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeKeyItem");
  if (item == nullptr) return;
  freeString(item->label);
  VEXKM_FreeEPKIItem(item->epkiItem);
  item->epkiItem = nullptr;
  freeBuffer(item->crlDer, item->crlDerLength);
  VEXKM_FreeCertItemList(item->certList);
  item->certList = nullptr;
  VEXKM_Free(item);
}

VEXKM_EXPORT void VEXKM_FreeKeyItemList(VEXKM_KeyItemList* list) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeKeyItemList");
  while (list != nullptr) {
    VEXKM_KeyItemList* next = list->next;
    VEXKM_FreeKeyItem(list->keyItem);
    VEXKM_Free(list);
    list = next;
  }
}

VEXKM_EXPORT void VEXKM_FreeReqKeyItem(VEXKM_ReqKeyItem* item) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeReqKeyItem");
  if (item == nullptr) return;
  freeString(item->label);
  VEXKM_FreeEPKIItem(item->epkiItem);
  item->epkiItem = nullptr;
  freeBuffer(item->reservedBuffer, item->reservedBufferLength);
  VEXKM_FreeCertReqItem(item->certReqItem);
  item->certReqItem = nullptr;
  VEXKM_Free(item);
}

VEXKM_EXPORT void VEXKM_FreeReqKeyItemList(VEXKM_ReqKeyItemList* list) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeReqKeyItemList");
  while (list != nullptr) {
    VEXKM_ReqKeyItemList* next = list->next;
    VEXKM_FreeReqKeyItem(list->reqKeyItem);
    VEXKM_Free(list);
    list = next;
  }
}

VEXKM_EXPORT void VEXKM_FreeLabelList(VEXKM_LabelList* list) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeLabelList");
  while (list != nullptr) {
    VEXKM_LabelList* next = list->next;
    VEXKM_Free(list->label);
    VEXKM_Free(list);
    list = next;
  }
}

}  // extern "C"
