// Default key records: at most one key of a database is the default; these
// find it and turn the default off before another key takes it. Only the
// records or items that were the default are written back, so a database
// without a default is left unchanged.
#include <memory>

#include "vexkmcms_contents.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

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
  label = VEXASNUtility::getAsString(r->label);
  return true;
}

std::unique_ptr<VEXASNKeyRecord> KMCMS_KeyDbGetDefaultKeyRec(const VEXASNKeyRecordContainer& records) {
  VEXKM_TRACE_FUNCTION("KMCMS_KeyDbGetDefaultKeyRec()");
  const VEXASNKeyRecord* r = firstDefault(records);
  if (r == nullptr) return nullptr;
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
    VEXASNUtility::check(KMCMS_SetIsDefault(*r, false), kSrc, __LINE__);
    ++changed;
  }
  return changed;
}

unsigned KMCMS_KeyDbTurnOffDefault(VEXDataStore& ds) {
  VEXKM_TRACE_FUNCTION("KMCMS_KeyDbTurnOffDefault(ds)");
  // Collect first and write afterwards: an update must not move the walk.
  std::vector<std::unique_ptr<VEXKeyCertItem>> defaults;
  {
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
  return static_cast<unsigned>(defaults.size());
}

bool IsSupportedKeySize(VEXKRYKeyAlgorithm algorithm, unsigned bits, bool fips) {
  VEXKM_TRACE_FUNCTION("IsSupportedKeySize()");
  // The sizes the OpenSSL-backed key generator and signer take; in FIPS mode
  // the approved ones only.
  switch (algorithm) {
    case VEXKRYKeyAlgorithm::RSA:
    case VEXKRYKeyAlgorithm::RSAPSS:
      return bits >= (fips ? 2048u : 512u) && bits <= 16384u;
    case VEXKRYKeyAlgorithm::DSA:
      return bits == 2048 || bits == 3072 || (!fips && bits == 1024);
    case VEXKRYKeyAlgorithm::DH:
      return bits >= (fips ? 2048u : 512u) && bits <= 10000u;
    case VEXKRYKeyAlgorithm::EC:
      return bits == 256 || bits == 384 || bits == 521;
    default:
      return false;
  }
}
