// Look-ups and changes over the items of an open key database: key items by
// label, by the default flag and by public key (with issuer chains), trust,
// label and default-key changes, keys and certificates of store items and
// key sizes, and the key-record look-ups of the record databases.
//
// The handle-level back ends run in the back-end frame (vexkm::onOpenEntry):
// handle null VEXKM_ERR_INVALID_DB_HANDLE, then their pointer checks
// (VEXKM_ERR_NULL_PARAMETER), outputs cleared, then the registry look-up; the
// entry is held until they return and everything thrown inside is mapped to
// a code. Outputs are set only on success.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vexasnkeydb.h"
#include "vexasnx509.h"
#include "vexdatastoreif.h"
#include "vexdbmanager.h"
#include "vexkm.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkrykey.h"
#include "vexsharedptr.h"
#include "vexstoreitem.h"

namespace vexkm {
// Resolves the handle (VEXKM_ERR_INVALID_DB_HANDLE when the registry does not
// hold it or its entry has no store) and runs work(entry, store) inside the
// guard; the entry and the store it had are held for the whole call.
template <class Work>
int onOpenEntry(VEXKM_DB_HANDLE handle, Work&& work) {
  return guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int rc = DBList_getOpenDBEntry(handle, entry);
    if (rc != 0) return rc;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    if (!store) return int{VEXKM_ERR_INVALID_DB_HANDLE};
    return static_cast<int>(work(*entry, *store));
  });
}

// The label's UTF-8 bytes, the value of every label index.
VEXBuffer labelValue(const char* label);

// "name" followed by the text at information level; nothing is built while
// the trace is off (look-ups are hot paths).
inline void traceText(const char* file, int line, const char* name, const char* text) {
  if (traceOn(kLevelInfo)) [[unlikely]]
    KMTrace_InfoText(file, line, std::string(name) + (text != nullptr ? text : ""));
}
}  // namespace vexkm

// ------------------------------------------------------------ item look-up
// The item under the label, whatever its kind (key-and-certificate,
// certificate, request, key, CRL: labels are unique across kinds); the holder
// owns it, null when none. Each typed out-pointer given receives the same
// item when it is of its kind, else null. A kind the store does not keep
// counts as holding nothing.
VEXStoreItem* kmcms_find_item(const VEXDataStore& store, const char* label,
                              std::unique_ptr<VEXStoreItem>& holder, VEXCertItem** certItem,
                              VEXKeyCertItem** keyCertItem, VEXKeyCertReqItem** reqItem, VEXCrlItem** crlItem,
                              VEXKeyItem** keyItem);

// --------------------------------------------------------- key item look-ups
int KMCMS_GetDefaultKeyItem(VEXKM_DB_HANDLE handle, VEXKM_KeyItem** keyItem);
int KMCMS_GetKeyItemByLabel(VEXKM_DB_HANDLE handle, const char* label, VEXKM_KeyItem** keyItem);
// Key-and-certificate, certificate, key, then CRL item under the label;
// VEXKM_ERR_KEY_GET_BY_LABEL for none (requests are not searched). A
// stand-alone key comes with its stored EncryptedPrivateKeyInfo (under the
// database password) or none: no key is handed out re-encrypted under an
// empty password.
int KMCMS_GetKeyItemByDSLabel(const VEXDataStore& store, const char* label, VEXKM_KeyItem** keyItem);
int KMCMS_GetReqKeyItemByLabel(VEXKM_DB_HANDLE handle, const char* label, VEXKM_ReqKeyItem** reqKeyItem);
int KMCMS_GetKeyItemListByLabel(VEXKM_DB_HANDLE handle, const char* label, VEXKM_KeyItemList** list);
// The labelled certificate (with or without key) first, then its issuer
// chain from the direct issuer to the root; VEXKM_ERR_FIND_ISSUER_CHAIN when
// the certificate is not self-issued and the database holds no path for it.
int KMCMS_GetMSKeyItemListByLabel(VEXKM_DBEntry& entry, const VEXDataStore& store, const char* label,
                                  VEXKM_KeyItemList** list);
// length > 0 bytes of SubjectPublicKeyInfo DER (VEXKM_ERR_NULL_PARAMETER
// otherwise); the key-and-certificate items with that key, else the
// certificate items with it; 0 with a null list for none.
int KMCMS_GetKeyItemsByPublicKey(VEXKM_DB_HANDLE handle, int32_t length, const unsigned char* data,
                                 VEXKM_KeyItemList** list);

// --------------------------------------------- trust, label, default key
int KMCMS_SetTrustStatus(VEXKM_DB_HANDLE handle, const char* label, uint32_t status);
int KMCMS_SetKeyLabel(VEXKM_DB_HANDLE handle, const char* label, const char* newLabel);
int KMCMS_SetDefaultKeyByLabel(VEXKM_DB_HANDLE handle, const char* label);
// No catch-all of its own: the export carries it.
int KMCMS_IsTrusted(VEXKM_DB_HANDLE handle, const char* label, unsigned char* trusted);
int kmcms_item_is_trusted(const VEXDataStore& store, const char* label, unsigned char* trusted);
int KMCMS_IsPrivateKeyPresent(VEXKM_DB_HANDLE handle, const char* label, unsigned char* present);

// ------------------------------------------- keys of items, key size
// Dispatch on the item's instance name; an item kind that has no such part
// leaves the output as it was. Companion exceptions pass to the caller.
void KMCMS_getPublicKRYKeyFromStoreItem(const VEXStoreItem& item, VEXKRYKey& key);
// The private key needs the store's password to leave its
// EncryptedPrivateKeyInfo; a key that lives on a token is not given.
void KMCMS_getPrivateKRYKeyFromStoreItem(const VEXStoreItem& item, const VEXBuffer& password, VEXKRYKey& key);
void KMCMS_getX509CertificateFromStoreItem(const VEXStoreItem& item, VEXASNx509Certificate& certificate);
int KMCMS_GetKeySize(VEXKM_DB_HANDLE handle, const char* label, int32_t* size);

// ------------------------------------ key-record look-ups, issuer chains
// Record look-ups of a native database by label (a null label throws
// VEXKM_ERR_NULL_PARAMETER); null when absent.
std::unique_ptr<VEXASNKeyRecord> KMCMS_GetKeyByLabel(const VEXDBManager& keyDb, const char* label);
std::unique_ptr<VEXASNKeyPairRecord> KMCMS_GetKeyPairByLabel(const VEXDBManager& reqDb, const char* label);
// The first key-and-certificate item of the store, null for none.
std::unique_ptr<VEXKeyCertItem> KKMCMS_GetFirstKeyCertItem(const VEXDataStore& store);
// Copies of the records' certificates, in record order (records without one
// are skipped).
void KMCMS_GetCertificateContainer(const VEXASNKeyRecordContainer& records,
                                   std::vector<std::unique_ptr<VEXASNx509Certificate>>& out);
// A copy of the first record whose certificate equals the given one.
std::unique_ptr<VEXASNKeyRecord> KMCMS_GetKeyByCertificate(const VEXASNKeyRecordContainer& records,
                                                           const VEXASNx509Certificate& certificate);

// Issuer chains: empty for a self-issued certificate; otherwise the
// certification path the database's certificates give, from the direct
// issuer towards the root. A path must end in a self-issued certificate;
// none gives false. Store forms take every element from the store itself;
// in the record form an element that no record holds ends the chain.
// Store form: each element as a key-and-certificate item under its stored
// label (CA certificates kept as certificate items included).
bool KMCMS_GetIssuerChainKey(const VEXDataStore& store, const VEXBuffer& certificateDer,
                             std::vector<std::unique_ptr<VEXKeyCertItem>>& chain);
// Record form over the records' certificates: the records themselves.
bool KMCMS_GetIssuerChain(const VEXASNKeyRecordContainer& records, const VEXASNx509Certificate& certificate,
                          VEXASNKeyRecordContainer& chain);
// Database-entry form: the chain as certificate items.
bool KMCMS_GetIssuerChain(VEXKM_DBEntry& entry, const VEXBuffer& certificateDer,
                          std::vector<std::unique_ptr<VEXCertItem>>& chain);
