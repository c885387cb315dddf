// Base64 through OpenSSL's EVP encoder. The decoder is given only text that
// has been checked here first: EVP_DecodeUpdate takes '-' as the end of the
// data and would silently drop what follows.
#include "vexkmbase64.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "vexkm.h"

namespace {

bool isBase64Char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether text is base64 groups with at most two '=' at the very end, blanks
// allowed between characters.
bool wellFormed(const unsigned char* text, unsigned length) {
  unsigned pad = 0;
  for (unsigned i = 0; i < length; ++i) {
    unsigned char c = text[i];
    if (isBlank(c)) continue;
    if (c == '=') {
      if (++pad > 2) return false;
    } else if (!isBase64Char(c) || pad > 0) {
      return false;
    }
  }
  return true;
}

struct DecodeCtx {
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  ~DecodeCtx() { EVP_ENCODE_CTX_free(ctx); }
};

// Memory from the library's allocator, wiped and released unless taken:
// decoded bytes may be a secret key.
struct Output {
  unsigned char* p = nullptr;
  size_t size = 0;
  explicit Output(size_t n) : p(static_cast<unsigned char*>(VEXKM_Malloc(n))), size(n) {}
  ~Output() {
    if (p != nullptr) {
      OPENSSL_cleanse(p, size);
      VEXKM_Free(p);
    }
  }
  unsigned char* take() {
    unsigned char* q = p;
    p = nullptr;
    return q;
  }
};
}  // namespace

int KMBase64_EncodeBufToBuf(const unsigned char* data, unsigned length, unsigned char** encoded,
                            unsigned* encodedLength) {
  if (data == nullptr || length == 0 || encoded == nullptr || encodedLength == nullptr)
    return VEXKM_ERR_NULL_PARAMETER;
  *encoded = nullptr;
  *encodedLength = 0;
  // EVP_EncodeBlock counts in int: 4 characters for every 3 bytes.
  if (length > static_cast<unsigned>(INT_MAX) / 4 * 3) return VEXKM_ERR_BASE64_ENCODING;
  size_t textLength = (static_cast<size_t>(length) + 2) / 3 * 4;
  Output out(textLength + 1);
  if (out.p == nullptr) return VEXKM_ERR_MEMORY_ALLOCATE;
  int n = EVP_EncodeBlock(out.p, data, static_cast<int>(length));
  if (n < 0 || static_cast<size_t>(n) != textLength) return VEXKM_ERR_BASE64_ENCODING;
  *encodedLength = static_cast<unsigned>(n);
  *encoded = out.take();
  return VEXKM_OK;
}

int KMBase64_DecodeBufToBuf(unsigned char** data, unsigned* length, const unsigned char* text,
                            unsigned textLength) {
  if (data == nullptr || length == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *data = nullptr;
  *length = 0;
  if (textLength == 0) return VEXKM_OK;
  if (text == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  if (textLength > static_cast<unsigned>(INT_MAX)) return VEXKM_ERR_BASE64_DECODING;
  if (!wellFormed(text, textLength)) return VEXKM_ERR_BASE64_INVALID_DATA;

  DecodeCtx ctx;
  if (ctx.ctx == nullptr) return VEXKM_ERR_MEMORY_ALLOCATE;
  // At most 3 bytes for every 4 characters, and the final group.
  Output out(static_cast<size_t>(textLength) / 4 * 3 + 3);
  if (out.p == nullptr) return VEXKM_ERR_MEMORY_ALLOCATE;
  EVP_DecodeInit(ctx.ctx);
  int n = 0;
  if (EVP_DecodeUpdate(ctx.ctx, out.p, &n, text, static_cast<int>(textLength)) < 0)
    return VEXKM_ERR_BASE64_INVALID_DATA;
  int tail = 0;
  if (EVP_DecodeFinal(ctx.ctx, out.p + n, &tail) < 0) return VEXKM_ERR_BASE64_DECODING;
  if (n + tail == 0) return VEXKM_OK;  // blanks only
  *length = static_cast<unsigned>(n + tail);
  *data = out.take();
  return VEXKM_OK;
}
