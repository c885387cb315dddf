// Arbitrary bytes as a key-ring file to the reader, twice: as they are, and
// with the header's check bytes and the trailer made right for them, so that
// the record parser sees inputs the digests would otherwise stop. Whatever
// the reader accepts must write back to a file that reads to the same
// entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexkeyring.h"
#include "vexkm.h"
#include "vexkmcms_crypto.h"

namespace {
const char* kPassword = "fuzz";

const VEXKRYCompositeAlgorithmFactory& factory() {
  static const auto f = [] {
    if (VEXKM_Init() != VEXKM_OK) std::abort();
    return KMCMS_GetAlgorithmFactory();
  }();
  return *f;
}

bool sameEntries(const VEXKeyRingList& a, const VEXKeyRingList& b) {
  if (a.entries.size() != b.entries.size() || a.expiry != b.expiry) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    if (a.entries[i].flags() != b.entries[i].flags()) return false;
    for (size_t f = 0; f < vexkeyring::kFieldCount; ++f)
      if (!(a.entries[i].field(f) == b.entries[i].field(f))) return false;
  }
  return true;
}

// The writer leaves out entries without fields and flags (they would be
// written as the end mark).
VEXKeyRingList withoutEmpty(const VEXKeyRingList& list) {
  VEXKeyRingList out;
  out.expiry = list.expiry;
  for (const VEXKeyRingEntry& e : list.entries) {
    bool nothing = e.flags() == 0;
    for (size_t f = 0; f < vexkeyring::kFieldCount && nothing; ++f) nothing = e.field(f).empty();
    if (!nothing) out.entries.push_back(e);
  }
  return out;
}

void readAndRewrite(const uint8_t* data, size_t size) {
  VEXKeyRingMemorySource source(data, size);
  VEXKeyRingList list;
  if (vexkeyring::read(source, kPassword, factory(), list) != vexkeyring::Status::OK) {
    if (!list.entries.empty()) std::abort();  // a failed read keeps nothing
    return;
  }
  VEXBuffer image;
  vexkeyring::Status s = vexkeyring::format(list, kPassword, factory(), image);
  if (s == vexkeyring::Status::WRITE_FAILED) return;  // a body the writer's buffer cannot hold
  VEXKeyRingMemorySource again(image.data(), image.length());
  VEXKeyRingList back;
  if (vexkeyring::read(again, kPassword, factory(), back) != vexkeyring::Status::OK) std::abort();
  if (!sameEntries(withoutEmpty(list), back)) std::abort();
}

// The input with right check bytes and, where it is long enough, a right
// trailer over everything before its last 16 bytes.
std::vector<uint8_t> withDigestsFixed(const uint8_t* data, size_t size) {
  std::vector<uint8_t> b(data, data + size);
  if (b.size() < vexkeyring::kHeaderLength) return b;
  VEXBuffer pw = vexkeyring::passwordBytes(kPassword);
  // Magic and version stay the input's; the check bytes bind its expiry.
  int32_t expiry = int32_t((uint32_t(b[4]) << 24) | (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7]);
  auto header = vexkeyring::makeHeader(pw, expiry, factory());
  std::memcpy(b.data() + 8, header.data() + 8, 8);
  if (b.size() >= vexkeyring::kHeaderLength + vexkeyring::kTrailerLength) {
    auto md5 = factory().makeDigestAlgorithm(VEXKRYDigest::MD5);
    md5->update(pw);
    md5->update(b.data(), b.size() - vexkeyring::kTrailerLength);
    VEXBuffer t = md5->final();
    std::memcpy(b.data() + b.size() - vexkeyring::kTrailerLength, t.data(), t.length());
  }
  return b;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  readAndRewrite(data, size);
  std::vector<uint8_t> fixed = withDigestsFixed(data, size);
  readAndRewrite(fixed.data(), fixed.size());
  return 0;
}
