#include "vexmemory.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

void* vex_malloc(size_t size, void*) { return std::malloc(size); }
void* vex_calloc(size_t count, size_t size, void*) { return std::calloc(count, size); }
void* vex_realloc(void* ptr, size_t size, void*) { return std::realloc(ptr, size); }
void vex_free(void* ptr, void*) { std::free(ptr); }

char* vex_strdup(const char* s, void*) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, s, n);
  return copy;
}

// Secret-bearing buffers are cleared with vex_memset; route it through the
// cleanse primitive so a clear right before free() is never optimised away.
void* vex_memset(void* dst, int value, size_t len) {
  if (dst == nullptr || len == 0) return dst;
  if (value == 0) {
    OPENSSL_cleanse(dst, len);
  } else {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(dst);
    for (size_t i = 0; i < len; ++i) p[i] = static_cast<unsigned char>(value);
  }
  return dst;
}

void vex_wipe(void* dst, size_t len) {
  if (dst != nullptr && len != 0) OPENSSL_cleanse(dst, len);
}

int vex_atomic_swap_deprecated(int* count, int delta) {
  return __atomic_fetch_add(count, delta, __ATOMIC_ACQ_REL);
}
