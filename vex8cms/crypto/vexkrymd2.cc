// MD2 as RFC 1319 describes it, with the corrected checksum step of the
// RFC's errata (each checksum byte is XORed with the substitution, as the
// RFC's reference code does).
#include <cstring>

#include "vexkrylegacy.h"
#include "vexmemory.h"

namespace {
// The permutation of 0..255 built from the digits of pi (RFC 1319, 3.2).
constexpr uint8_t kPiSubst[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,
    243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212,
    224, 22,  103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160,
    251, 245, 142, 187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137,
    11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151,
    3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184,
    56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100,
    113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246,
    28,  70,  97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249,
    206, 186, 197, 234, 38,  44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129,
    77,  82,  106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120,
    136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,  242, 239, 183, 14,
    102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,  80,  180, 143, 237, 31,
    26,  219, 153, 141, 51,  159, 17,  131, 20};
}  // namespace

VEXKRYMD2::~VEXKRYMD2() {
  vex_wipe(state_, sizeof state_);
  vex_wipe(checksum_, sizeof checksum_);
  vex_wipe(buffer_, sizeof buffer_);
}

void VEXKRYMD2::reset() {
  std::memset(state_, 0, sizeof state_);
  std::memset(checksum_, 0, sizeof checksum_);
  std::memset(buffer_, 0, sizeof buffer_);
  count_ = 0;
}

void VEXKRYMD2::transform(const uint8_t block[kBlockLength]) {
  // Running checksum (RFC 1319, 3.2).
  uint8_t l = checksum_[15];
  for (size_t j = 0; j < 16; ++j) {
    checksum_[j] ^= kPiSubst[block[j] ^ l];
    l = checksum_[j];
  }
  // 18 rounds over the 48-byte state (RFC 1319, 3.4).
  for (size_t j = 0; j < 16; ++j) {
    state_[16 + j] = block[j];
    state_[32 + j] = static_cast<uint8_t>(state_[16 + j] ^ state_[j]);
  }
  unsigned t = 0;
  for (unsigned round = 0; round < 18; ++round) {
    for (size_t k = 0; k < 48; ++k) {
      state_[k] ^= kPiSubst[t];
      t = state_[k];
    }
    t = (t + round) & 0xFF;
  }
}

void VEXKRYMD2::update(const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    size_t take = kBlockLength - count_;
    if (take > len) take = len;
    std::memcpy(buffer_ + count_, p, take);
    count_ += take;
    p += take;
    len -= take;
    if (count_ == kBlockLength) {
      transform(buffer_);
      count_ = 0;
    }
  }
}

void VEXKRYMD2::final(uint8_t out[kDigestLength]) {
  // Padding of 1..16 bytes, each holding the pad length (RFC 1319, 3.1).
  uint8_t pad[kBlockLength];
  const size_t padLen = kBlockLength - count_;
  std::memset(pad, static_cast<int>(padLen), padLen);
  update(pad, padLen);
  // The checksum is processed as the last block; copy it first because the
  // transform updates it.
  uint8_t sum[16];
  std::memcpy(sum, checksum_, sizeof sum);
  transform(sum);
  std::memcpy(out, state_, kDigestLength);
  vex_wipe(sum, sizeof sum);
  reset();
}

void VEXKRYMD2::digest(const void* data, size_t len, uint8_t out[kDigestLength]) {
  VEXKRYMD2 md;
  md.update(data, len);
  md.final(out);
}
