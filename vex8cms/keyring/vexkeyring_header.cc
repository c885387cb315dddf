// The key-ring header: magic, version, password expiry time and eight check
// bytes of MD5 over the password and the header's first eight bytes, so the
// check binds the expiry time as well.
#include <cstring>

#include "vexkeyring.h"

namespace vexkeyring {
namespace {
// MD5 over the password bytes followed by bytes 0 to 7 of the header.
VEXBuffer checkDigest(const uint8_t* header, const VEXBuffer& password,
                      const VEXKRYCompositeAlgorithmFactory& factory) {
  auto md5 = factory.makeDigestAlgorithm(VEXKRYDigest::MD5);
  md5->update(password);
  md5->update(header, 8);
  return md5->final();
}
}  // namespace

std::array<uint8_t, kHeaderLength> makeHeader(const VEXBuffer& password, int32_t expiry,
                                              const VEXKRYCompositeAlgorithmFactory& factory) {
  std::array<uint8_t, kHeaderLength> h{};
  const uint32_t v = static_cast<uint32_t>(expiry);
  h[0] = kMagic0;
  h[1] = kMagic1;
  h[2] = 1;
  h[3] = 1;
  h[4] = static_cast<uint8_t>(v >> 24);
  h[5] = static_cast<uint8_t>(v >> 16);
  h[6] = static_cast<uint8_t>(v >> 8);
  h[7] = static_cast<uint8_t>(v);
  VEXBuffer d = checkDigest(h.data(), password, factory);
  std::memcpy(h.data() + 8, d.data(), 8);
  return h;
}

Status checkHeader(const uint8_t header[kHeaderLength], const VEXBuffer& password,
                   const VEXKRYCompositeAlgorithmFactory& factory) {
  // Version before magic, as other readers of the format test them.
  if (header[2] != 1 || header[3] != 1) return Status::BAD_FORMAT;
  if (header[0] != kMagic0 || header[1] != kMagic1) return Status::BAD_FORMAT;
  VEXBuffer d = checkDigest(header, password, factory);
  return std::memcmp(d.data(), header + 8, 8) == 0 ? Status::OK : Status::WRONG_PASSWORD;
}

size_t recordLength(const uint8_t rh[kRecordHeaderLength]) {
  size_t sum = 0;
  for (size_t i = 0; i < kFieldCount; ++i) sum += (size_t{rh[2 * i]} << 8) | rh[2 * i + 1];
  return sum;
}
}  // namespace vexkeyring
