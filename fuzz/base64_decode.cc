// Arbitrary bytes as base64 text and as a PEM file: decoding must give a
// code or bytes, never touch memory outside its input, and what it decodes
// must encode and decode back to the same bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vexkm.h"
#include "vexkmbase64.h"
#include "vexkmpemfile.h"

namespace {
// The file input lives in memory: a memfd is a regular file to fstat.
const std::string& filePath() {
  static const std::string path = [] {
    int fd = memfd_create("base64_decode", 0);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void checkRoundTrip(const unsigned char* bytes, unsigned n) {
  unsigned char* text = nullptr;
  unsigned textLength = 0;
  if (KMBase64_EncodeBufToBuf(bytes, n, &text, &textLength) != VEXKM_OK) std::abort();
  unsigned char* again = nullptr;
  unsigned againLength = 0;
  if (KMBase64_DecodeBufToBuf(&again, &againLength, text, textLength) != VEXKM_OK) std::abort();
  if (againLength != n || std::memcmp(again, bytes, n) != 0) std::abort();
  VEXKM_Free(again);
  VEXKM_Free(text);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  unsigned char* out = nullptr;
  unsigned n = 0;
  if (KMBase64_DecodeBufToBuf(&out, &n, data, static_cast<unsigned>(size)) == VEXKM_OK && n > 0)
    checkRoundTrip(out, n);
  VEXKM_Free(out);

  const std::string& path = filePath();
  int fd = std::atoi(path.c_str() + std::strlen("/proc/self/fd/"));
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  int type = 0;
  out = nullptr;
  if (KMBase64_DecodeFileToBuf(path.c_str(), &out, &n, &type) == VEXKM_OK) {
    if (type < 1 || type > 7 || n == 0) std::abort();
    checkRoundTrip(out, n);
  }
  VEXKM_Free(out);
  return 0;
}
