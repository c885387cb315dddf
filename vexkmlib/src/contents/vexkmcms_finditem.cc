// The store look-up by label that the item back ends share.
#include <cstring>

#include "vexdbdatastore.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_lookups.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

// One kind's label look-up. Stores without a kind of their own say so by
// raising (a PKCS#12 file keeps no CRLs, a token no requests): that kind
// then holds nothing under any label.
template <class Item, class Index>
Item* byLabel(const VEXDataStore& store, Index index, const VEXBuffer& value) {
  try {
    return store.getItem(index, value);
  } catch (VEXException& e) {
    if (e.getError() == VEXErr::UNSUPPORTED_OPTION || e.getError() == VEXErr::DB_TABLE_NOT_FOUND)
      return nullptr;
    throw;
  }
}

template <class Item>
void answer(VEXStoreItem* found, Item** out) {
  if (out != nullptr) *out = dynamic_cast<Item*>(found);
}
}  // namespace

VEXBuffer vexkm::labelValue(const char* label) {
  return VEXBuffer(reinterpret_cast<const uint8_t*>(label), std::strlen(label));
}

VEXStoreItem* kmcms_find_item(const VEXDataStore& store, const char* label,
                              std::unique_ptr<VEXStoreItem>& holder, VEXCertItem** certItem,
                              VEXKeyCertItem** keyCertItem, VEXKeyCertReqItem** reqItem, VEXCrlItem** crlItem,
                              VEXKeyItem** keyItem) {
  VEXKM_TRACE_FUNCTION("kmcms_find_item()");
  holder.reset();
  const VEXBuffer value = vexkm::labelValue(label);
  if (const auto* native = dynamic_cast<const VEXDBDataStore*>(&store)) {
    // Labels are unique across a native set: one look-up finds the item of
    // whichever kind holds it.
    holder.reset(native->getItemByLabel(value));
  } else {
    // Certificate-bearing kinds first: they are what most look-ups want.
    holder.reset(byLabel<VEXKeyCertItem>(store, VEXDataStore::KEYCERT_INDEX_LABEL, value));
    if (!holder) holder.reset(byLabel<VEXCertItem>(store, VEXDataStore::CERT_INDEX_LABEL, value));
    if (!holder) holder.reset(byLabel<VEXKeyCertReqItem>(store, VEXDataStore::KEYCERTREQ_INDEX_LABEL, value));
    if (!holder) holder.reset(byLabel<VEXKeyItem>(store, VEXDataStore::KEY_INDEX_LABEL, value));
    if (!holder) holder.reset(byLabel<VEXCrlItem>(store, VEXDataStore::CRL_INDEX_LABEL, value));
  }
  VEXStoreItem* found = holder.get();
  answer(found, certItem);
  answer(found, keyCertItem);
  answer(found, reqItem);
  answer(found, crlItem);
  answer(found, keyItem);
  return found;
}
