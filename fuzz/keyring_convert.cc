// Arbitrary bytes as a key-ring file, its check bytes and trailer made right
// so that the reader hands whatever it accepts to the conversion into key,
// key-pair and CRL records. The conversion must answer every entry with a
// record or a code, and account for every entry it converted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexkeyring.h"
#include "vexkm.h"
#include "vexkmcms_crypto.h"
#include "vexkmkyrconvert.h"

namespace {
const char* kPassword = "fuzz";

const VEXKRYCompositeAlgorithmFactory& factory() {
  static const auto f = [] {
    if (VEXKM_Init() != VEXKM_OK) std::abort();
    return KMCMS_GetAlgorithmFactory();
  }();
  return *f;
}

std::vector<uint8_t> withDigestsFixed(const uint8_t* data, size_t size) {
  std::vector<uint8_t> b(data, data + size);
  if (b.size() < vexkeyring::kHeaderLength + vexkeyring::kTrailerLength) return b;
  VEXBuffer pw = vexkeyring::passwordBytes(kPassword);
  int32_t expiry = int32_t((uint32_t(b[4]) << 24) | (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7]);
  auto header = vexkeyring::makeHeader(pw, expiry, factory());
  std::memcpy(b.data() + 8, header.data() + 8, 8);
  auto md5 = factory().makeDigestAlgorithm(VEXKRYDigest::MD5);
  md5->update(pw);
  md5->update(b.data(), b.size() - vexkeyring::kTrailerLength);
  VEXBuffer t = md5->final();
  std::memcpy(b.data() + b.size() - vexkeyring::kTrailerLength, t.data(), t.length());
  return b;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> fixed = withDigestsFixed(data, size);
  VEXKeyRingMemorySource source(fixed.data(), fixed.size());
  VEXKeyRingList list;
  if (vexkeyring::read(source, kPassword, factory(), list) != vexkeyring::Status::OK) return 0;
  KMCMS_KeyRingRecords records;
  if (KMCMS_KeyRingListToRecords(list, records) != 0) return 0;
  size_t certificates = 0, keysOnly = 0, crls = 0;
  for (const VEXKeyRingEntry& e : list.entries) {
    certificates += e.isKeyCertEntry() || e.isCertEntry();
    keysOnly += e.isKeyEntry();
    crls += e.isCRLEntry();
  }
  if (records.entryKeys != certificates || records.keys.size() < certificates ||
      records.pairs.size() != keysOnly || records.crls.size() != crls)
    std::abort();
  return 0;
}
