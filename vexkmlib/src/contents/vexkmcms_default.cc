// Default key records: at most one key of a database is the default; these
// find it and turn the default off before another key takes it. Only the
// records or items that were the default are written back, so a database
// without a default is left unchanged.
#include <memory>

#include "vexkmcms_contents.h"
#include "vexkmtrace.h"

namespace {
// Names the source location that goes with each checked ASN.1 call, together with the line number.
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

// Returns the first flagged record in container order, so if two records carry the flag the lower
// index wins. Empty slots are skipped. The pointer still belongs to the container and is null when
// no record qualifies.
const VEXASNKeyRecord* firstDefault(const VEXASNKeyRecordContainer& records) {
  for (size_t i = 0; i < records.size(); ++i) {
    const VEXASNKeyRecord* r = records.get(i);
    if (r != nullptr && KMCMS_GetIsDefault(*r)) return r;
  }
  return nullptr;
}
}  // namespace

bool KMCMS_KeyDbGetDefaultKeyRecLabel(const VEXASNKeyRecordContainer& records, VEXString& label) {
  VEXKM_TRACE_FUNCTION("KMCMS_KeyDbGetDefaultKeyRecLabel()");
  const VEXASNKeyRecord* r = firstDefault(records);
  if (r == nullptr) return false;
  // Reached only when a default exists; otherwise the caller's label keeps its old text, so the
  // return value must be tested first.
  label = VEXASNUtility::getAsString(r->label);
  return true;
}

std::unique_ptr<VEXASNKeyRecord> KMCMS_KeyDbGetDefaultKeyRec(const VEXASNKeyRecordContainer& records) {
  VEXKM_TRACE_FUNCTION("KMCMS_KeyDbGetDefaultKeyRec()");
  const VEXASNKeyRecord* r = firstDefault(records);
  if (r == nullptr) return nullptr;
  // The record found is owned by the container, so the caller gets a separate one that it owns
  // itself.
  auto copy = std::make_unique<VEXASNKeyRecord>();
  VEXASNUtility::copy(*r, *copy);
  return copy;
}

unsigned KMCMS_KeyDbTurnOffDefault(VEXASNKeyRecordContainer& records) {
  VEXKM_TRACE_FUNCTION("KMCMS_KeyDbTurnOffDefault()");
  unsigned changed = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    VEXASNKeyRecord* r = records.get(i);
    if (r == nullptr || !KMCMS_GetIsDefault(*r)) continue;
    // Counted only after the check, so a flag that could not be set ends the walk by a throw and
    // is never reported as changed.
    VEXASNUtility::check(KMCMS_SetIsDefault(*r, false), kSrc, __LINE__);
    ++changed;
  }
  return changed;
}

std::unique_ptr<VEXASNKeyRecord> KMCMS_KeyDbGetDefaultKeyRec(const VEXDBManager& keyDb) {
  VEXKM_TRACE_FUNCTION("KMCMS_KeyDbGetDefaultKeyRec()");
  std::unique_ptr<VEXDBRecord> row = keyDb.getDefaultKeyRecord();
  // Only a key with its certificate can be the default key record.
  if (!row || row->kind != VEXDBItemKind::KEYCERT || row->epki.length() == 0) return nullptr;
  // The row holds certificate and encrypted key as separate DER blobs, so the key record is
  // assembled here. The content choice is selected before its inner certificate and key are
  // filled.
  auto record = std::make_unique<VEXASNKeyRecord>();
  VEXASNUtility::check(record->version.set_value(0), kSrc, __LINE__);
  VEXASNUtility::check(record->content.select(VEXASNKeyRecordContent::CERTIFICATE_AND_KEY), kSrc, __LINE__);
  VEXASNCertificateAndKey& ck = record->content.certificateAndKey.inner;
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(row->body), ck.certificate);
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(row->epki), ck.privateKey);
  KMCMS_ConvertToVEXASNLabelString(row->label.c_str(), record->label);
  // The flags are carried over whole, so the default bit and the others reach the caller as
  // stored.
  VEXASNUtility::check(record->flags.set_value(static_cast<long>(row->flags)), kSrc, __LINE__);
  return record;
}

bool KMCMS_KeyDbGetDefaultKeyRecLabel(const VEXDBManager& keyDb, VEXString& label) {
  VEXKM_TRACE_FUNCTION("KMCMS_KeyDbGetDefaultKeyRecLabel()");
  // Going through the full record applies the same filter as the record lookup: a default row that
  // is no KEYCERT or has no encrypted key yields false here too.
  std::unique_ptr<VEXASNKeyRecord> record = KMCMS_KeyDbGetDefaultKeyRec(keyDb);
  if (!record) return false;
  label = VEXASNUtility::getAsString(record->label);
  return true;
}

unsigned KMCMS_KeyDbTurnOffDefault(VEXDBManager& keyDb) {
  VEXKM_TRACE_FUNCTION("KMCMS_KeyDbTurnOffDefault()");
  VEXDBEngine& engine = keyDb.getEngine();
  unsigned changed = 0;
  // Walks every item kind, not just KEYCERT, so a default flag is also cleared on rows that the
  // lookup above would pass over. The cast needs the kinds to be numbered from 0 without gaps.
  for (int k = 0; k < kVEXDBItemKindCount; ++k) {
    const auto kind = static_cast<VEXDBItemKind>(k);
    // The position starts anew for each kind; carrying it over could skip rows of the next kind
    // with lower ids.
    int64_t after = 0;
    while (std::unique_ptr<VEXDBRecord> row = engine.next(kind, after)) {
      // Moved on before the test below, since the continue would otherwise ask for the same row
      // again. With ids 3 and 7 the calls pass 0, 3 and 7, and the last one returns null.
      after = row->id;
      if (!row->isDefault()) continue;
      // Clears this one bit and leaves the row's other flags alone.
      row->flags &= ~kVEXDBFlagDefault;
      if (!engine.update(*row)) throw static_cast<int>(VEXKM_ERR_DATABASE);
      ++changed;
    }
  }
  return changed;
}

unsigned KMCMS_KeyDbTurnOffDefault(VEXDataStore& ds) {
  VEXKM_TRACE_FUNCTION("KMCMS_KeyDbTurnOffDefault(ds)");
  // Collect first and write afterwards: an update must not move the walk.
  std::vector<std::unique_ptr<VEXKeyCertItem>> defaults;
  {
    // The inner block destroys the iterator before the first update is written.
    std::unique_ptr<VEXDataStore::Iterator> it(ds.createKeyCertIterator());
    while (it) {
      std::unique_ptr<VEXKeyCertItem> item(ds.getNextKeyCertItem(*it));
      if (!item) break;
      if (item->isDefault()) defaults.push_back(std::move(item));
    }
  }
  for (auto& item : defaults) {
    item->setDefault(false);
    if (!ds.updateItem(*item)) throw static_cast<int>(VEXKM_ERR_DATABASE);
  }
  // Reached only when every update succeeded, so the size is the number of items written.
  return static_cast<unsigned>(defaults.size());
}

bool IsSupportedKeySize(VEXKRYKeyAlgorithm algorithm, unsigned bits, bool fips) {
  VEXKM_TRACE_FUNCTION("IsSupportedKeySize()");
  // The sizes the OpenSSL-backed key generator and signer take; in FIPS mode
  // the approved ones only.
  switch (algorithm) {
    case VEXKRYKeyAlgorithm::RSA:
    case VEXKRYKeyAlgorithm::RSAPSS:
      // For example, 1024 bits lies within 512 to 16384 and is accepted outside FIPS mode, but
      // falls below the 2048 minimum inside it.
      return bits >= (fips ? 2048u : 512u) && bits <= 16384u;
    case VEXKRYKeyAlgorithm::DSA:
      // DSA takes exact sizes, not a range; 1024 is the one that FIPS mode removes.
      return bits == 2048 || bits == 3072 || (!fips && bits == 1024);
    case VEXKRYKeyAlgorithm::DH:
      return bits >= (fips ? 2048u : 512u) && bits <= 10000u;
    case VEXKRYKeyAlgorithm::EC:
      // The accepted curve sizes are the same in both modes; note 521, not 512.
      return bits == 256 || bits == 384 || bits == 521;
    default:
      return false;
  }
}
