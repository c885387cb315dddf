/*
 * Checks certificate chains against an open key database by two routes. One splits a
 * length-prefixed buffer into certificates, checks their keys and validates the end-entity one
 * through the database entry, with the rest as path material. The other builds a manager from the
 * caller's flags, hangs it on the entry and validates linked lists of certificate items through
 * the handle that leads back to it. The two orders are opposite: the buffer starts with the
 * end-entity certificate, the list ends with it. Validity becomes 1 only as the last step before
 * success.
 */
#include "vexkmcms_chain.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "ruvvalmanager.h"
#include "vexdatastoreif.h"
#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_namematch.h"
#include "vexkmcms_selfissued.h"
#include "vexkmcms_validate.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkmx509.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

using X509Ptr = KMCMS_X509Ptr;

X509Ptr decode(const VEXBuffer& der) { return KMCMS_DecodeX509(der); }

// Splits the chain buffer into its certificates, the end-entity one first.
// Each item's length is checked against what remains before it is read.
std::vector<VEXBuffer> splitChain(const unsigned char* chain, size_t length) {
  std::vector<VEXBuffer> items;
  size_t at = 0;
  while (at < length) {
    if (length - at < 3) throw vexkm::CodeError(VEXKM_ERR_PARAMETER);
    // Bytes 00 01 F4 give 0x1F4, so 500 bytes of DER must follow. Each byte is widened to size_t
    // before its shift, so the shift is not done in int.
    size_t n = (size_t{chain[at]} << 16) | (size_t{chain[at + 1]} << 8) | chain[at + 2];
    at += 3;
    // Since at never exceeds length, the subtraction cannot wrap. In a 10-byte buffer 7 bytes
    // remain after the first length: n = 7 passes, n = 8 is refused.
    if (n == 0 || n > length - at) throw vexkm::CodeError(VEXKM_ERR_PARAMETER);
    items.emplace_back(chain + at, n);
    at += n;
  }
  return items;
}

// A self-signed end-entity certificate vouches for itself only when the
// database holds it: some certificate or key item with its issuer and
// serial number.
bool storeHolds(const VEXDataStore& store, const VEXBuffer& der) {
  X509Ptr x = decode(der);
  if (!x) return false;
  std::vector<VEXBuffer> stored;
  VEXValStoreWalk::certificates(store, false, stored);
  for (const VEXBuffer& s : stored) {
    X509Ptr y = decode(s);
    // Only issuer and serial number are compared. A stored item that does not decode is skipped
    // and the search goes on.
    if (y && X509_issuer_and_serial_cmp(x.get(), y.get()) == 0) return true;
  }
  return false;
}

}  // namespace

int KMCMS_ValidateCertChain(VEXKM_DB_HANDLE handle, const unsigned char* chain, int32_t length,
                            unsigned char* validity) {
  VEXKM_TRACE_FUNCTION("KMCMS_ValidateCertChain()");
  if (validity == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *validity = 0;
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (chain == nullptr || length == 0) return VEXKM_ERR_NULL_PARAMETER;
  if (length < 0) return VEXKM_ERR_PARAMETER;
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int rc = DBList_getOpenDBEntry(handle, entry);
    if (rc != 0) return rc;
    if (!KMCMS_GetAlgorithmFactory()) return VEXKM_ERR_NOT_INITIALIZED;
    std::vector<VEXBuffer> items = splitChain(chain, static_cast<size_t>(length));
    // The vector cannot be empty here: length is above 0, and each pass of splitChain adds an item
    // or throws. The range below starts at the second item, so the moved-from first one is not
    // used again.
    VEXBuffer leaf = std::move(items.front());
    std::vector<VEXBuffer> rest(std::make_move_iterator(items.begin() + 1),
                                std::make_move_iterator(items.end()));
    // Each certificate must decode and name its curve before any is used.
    for (const VEXBuffer& der : rest) KMCMS_CheckECPublicKey(der);
    // KMCMS_ValidateCert repeats this check for the leaf but not for the chain it is given, so the
    // loop above must stay for the other certificates.
    KMCMS_CheckECPublicKey(leaf);
    KMCMS_ValidateCert(*entry, leaf, &rest);
    // A refusal by KMCMS_ValidateCert is thrown, so this runs only after status 0. Validity is
    // still 0 when the untrusted-root code is returned.
    if (KMCMS_IsSelfSigned(leaf) && !storeHolds(*entry->dataStoreRef(), leaf))
      return VEXKM_ERR_VALIDATION_KEY_ROOT_KEY_NOT_TRUSTED;
    *validity = 1;
    return 0;
  });
}

int KMCMS_CreateCertChainValidator(VEXKM_DB_HANDLE kdbHandle, int32_t validatorFlags,
                                   VEXKM_CERTVAL_HANDLE* out) {
  VEXKM_TRACE_FUNCTION("KMCMS_CreateCertChainValidator()");
  if (out == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *out = 0;
  // A manager without a validator would refuse everything without saying
  // why: the flags must name at least one validator.
  if ((validatorFlags & (RUVVALManager::kPKIX | RUVVALManager::kX509)) == 0) return VEXKM_ERR_PARAMETER;
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int rc = DBList_getOpenDBEntry(kdbHandle, entry);
    if (rc != 0) return rc;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    RUVVALManager::FactoryPtr factory = store->getAlgorithmFactory();
    if (factory == nullptr) return VEXKM_ERR_NOT_INITIALIZED;
    // The manager belongs to the database entry, not to the handle. KMCMS_ValidateCertChainList
    // uses the handle to find the entry and then asks the entry for its manager.
    entry->set_ruvVALMgr(std::make_shared<RUVVALManager>(*store, validatorFlags, false, std::move(factory)));
    *out = entry->valHandle();
    return 0;
  });
}

// The caller's handle is zeroed even when no entry is found for it, so a second call with the same
// variable returns at the first test.
void KMCMS_FreeCertChainValidator(VEXKM_CERTVAL_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("KMCMS_FreeCertChainValidator()");
  if (handle == nullptr || *handle == 0) return;
  (void)vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry = DBList_getDBEntryByCertValHandle(*handle);
    if (entry.get() != nullptr) entry->dropValMgr();
    return 0;
  });
  *handle = 0;
}

// Adds at the tail, which makes the newest item the end-entity certificate for
// KMCMS_ValidateCertChainList. The node stores the caller's item pointer without copying the item,
// so the item must outlive its use through the list.
int KMCMS_AppendCertItem(VEXKM_CertItemList** listHead, VEXKM_CertItem* item) {
  VEXKM_TRACE_FUNCTION("KMCMS_AppendCertItem()");
  if (listHead == nullptr || item == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  auto* node = static_cast<VEXKM_CertItemList*>(VEXKM_Malloc(sizeof(VEXKM_CertItemList)));
  if (node == nullptr) return VEXKM_ERR_MEMORY_ALLOCATE;
  node->certItem = item;
  node->next = nullptr;
  // Walking the address of the link instead of the node lets an empty list take the same path: the
  // new node is then written straight into the caller's head pointer.
  VEXKM_CertItemList** at = listHead;
  while (*at != nullptr) at = &(*at)->next;
  *at = node;
  return 0;
}

int KMCMS_ValidateCertChainList(VEXKM_CERTVAL_HANDLE certValHandle, const VEXKM_CertItemList* list,
                                unsigned char* validity) {
  VEXKM_TRACE_FUNCTION("KMCMS_ValidateCertChainList()");
  if (certValHandle == 0 || validity == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry = DBList_getDBEntryByCertValHandle(certValHandle);
    if (entry.get() == nullptr) return VEXKM_ERR_NULL_PARAMETER;
    // This shared reference keeps the manager alive until the validation ends, even if the entry
    // drops its own meanwhile.
    std::shared_ptr<RUVVALManager> manager = entry->valMgrRef();
    if (manager == nullptr) return VEXKM_ERR_NULL_PARAMETER;
    *validity = 0;
    if (list == nullptr) return VEXKM_ERR_NULL_PARAMETER;
    // The last item is the end-entity certificate; the others build its
    // path, nearest issuer first.
    std::deque<VEXBuffer> chain;
    VEXBuffer leaf;
    for (const VEXKM_CertItemList* n = list; n != nullptr; n = n->next) {
      const VEXKM_CertItem* item = n->certItem;
      if (item == nullptr || item->der == nullptr || item->derLength == 0) return VEXKM_ERR_NULL_PARAMETER;
      VEXBuffer der(item->der, item->derLength);
      // For a list of root, intermediate, leaf, the root and then the intermediate are pushed to
      // the front, so the path reads intermediate, root. A single item is the leaf with an empty
      // path.
      if (n->next == nullptr) leaf = std::move(der);
      else chain.push_front(std::move(der));
    }
    std::vector<VEXBuffer> rest(std::make_move_iterator(chain.begin()), std::make_move_iterator(chain.end()));
    std::shared_ptr<VEXVALManager> vm = manager->valManagerRef();
    int status = vm->validate(leaf, &rest);
    if (status != 0) throw VEXVALException(kSrc, __LINE__, status, "");
    *validity = 1;
    return 0;
  });
}
