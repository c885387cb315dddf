/*
 * Turns a password into two 32-byte keys and computes HMAC-SHA-256 values under them: the first
 * key serves the password verifier, the second all other MACs. VEXDBMacMessage and MacStream frame
 * fields identically, so the same domain and fields in the same order give the same MAC either
 * way. A stream takes its fields through add, ends with final or finalInto, and needs restart
 * before the next message. A failing OpenSSL call raises VEXKRYException.
 */
#include "vexdbkeys.h"

#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "vexerrors.h"
#include "vexexception.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexdbkeys";

VEXBuffer hmacSha256(const VEXBuffer& key, const void* data, size_t len) {
  VEXBuffer out(32);
  unsigned int outLen = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.length()),
           static_cast<const unsigned char*>(data), len, out.data(), &outLen) == nullptr ||
      outLen != 32)
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "HMAC-SHA-256 failed");
  return out;
}

// The call operator takes a const pointer so that one deleter serves both the unique_ptr that
// builds the context and the shared_ptr to const that keeps it.
struct MacCtxFree {
  void operator()(const EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(const_cast<EVP_MAC_CTX*>(c)); }
};

std::shared_ptr<const EVP_MAC_CTX> keyedHmac(const VEXBuffer& key) {
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), EVP_MAC_free);
  if (!mac) throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "HMAC unavailable");
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.length(), params) != 1)
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "HMAC-SHA-256 failed");
  return std::shared_ptr<const EVP_MAC_CTX>(ctx.release(), MacCtxFree());
}
}  // namespace

VEXDBKeys VEXDBKeys::derive(const VEXBuffer& password, const VEXBuffer& salt,
                            uint32_t iterations) {
  VEXBuffer master(64, true);
  static const char kEmpty = 0;
  // An empty password becomes a valid pointer with length 0, whatever data() returns for an empty
  // buffer.
  const char* pw = password.empty() ? &kEmpty : reinterpret_cast<const char*>(password.data());
  if (iterations == 0 ||
      PKCS5_PBKDF2_HMAC(pw, static_cast<int>(password.length()), salt.data(),
                        static_cast<int>(salt.length()), static_cast<int>(iterations),
                        EVP_sha256(), 64, master.data()) != 1)
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_GENERAL, "PBKDF2 failed");
  VEXDBKeys k;
  // Bytes 0 to 31 become the verifier key and bytes 32 to 63 the MAC key. Swapping the halves or
  // changing the split would make every stored verifier and MAC fail to match.
  k.verify_.assign(master.data(), 32);
  k.mac_.assign(master.data() + 32, 32);
  k.keyedMac_ = keyedHmac(k.mac_);
  return k;
}

VEXBuffer VEXDBKeys::randomBytes(size_t n) {
  VEXBuffer out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1)
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_RANDOM, "no random data");
  return out;
}

// The set id is part of the message, so the same password and salt give a different verifier in a
// set with another id.
VEXBuffer VEXDBKeys::verifier(const VEXBuffer& setId) const {
  VEXDBMacMessage m("vexkdb password verifier");
  m.add(setId);
  return hmacSha256(verify_, m.bytes().data(), m.bytes().length());
}

VEXBuffer VEXDBKeys::mac(const VEXBuffer& message) const {
  if (!keyedMac_) return hmacSha256(mac_, message.data(), message.length());
  // Works on a duplicate because update and final change a context, and keyedMac_ is shared by all
  // copies of these keys.
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_dup(keyedMac_.get()));
  VEXBuffer out(32);
  size_t outLen = 0;
  if (!ctx || EVP_MAC_update(ctx.get(), message.data(), message.length()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &outLen, out.length()) != 1 || outLen != 32)
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "HMAC-SHA-256 failed");
  return out;
}

bool VEXDBKeys::equal(const VEXBuffer& a, const VEXBuffer& b) {
  return a.length() == b.length() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.length()) == 0);
}

VEXDBMacMessage::VEXDBMacMessage(std::string_view domain) { add(domain); }

// The length prefix keeps field boundaries in the message: "ab" then "c" gets lengths 2 and 1, "a"
// then "bc" gets 1 and 2, so the two differ. An empty field still adds its eight zero bytes.
VEXDBMacMessage& VEXDBMacMessage::add(const void* data, size_t len) {
  uint8_t n[8];
  for (int i = 0; i < 8; ++i) n[i] = static_cast<uint8_t>(static_cast<uint64_t>(len) >> (56 - 8 * i));
  msg_.append(n, 8);
  if (len > 0) msg_.append(data, len);
  return *this;
}

// A number is a field of fixed width, 16 bytes with its prefix: 258 is stored as six zero bytes,
// then 1 and 2.
VEXDBMacMessage& VEXDBMacMessage::add(int64_t v) {
  uint8_t n[8];
  for (int i = 0; i < 8; ++i) n[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (56 - 8 * i));
  return add(n, 8);
}

VEXDBKeys::MacStream::MacStream(const VEXDBKeys& keys, std::string_view domain) {
  // Keys that did not come from derive have no prepared context and raise here; mac() instead
  // falls back to the one-shot HMAC.
  if (keys.keyedMac_) ctx_ = EVP_MAC_CTX_dup(keys.keyedMac_.get());
  if (ctx_ == nullptr) throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "HMAC-SHA-256 failed");
  add(domain);
}

VEXDBKeys::MacStream::~MacStream() { EVP_MAC_CTX_free(ctx_); }

// The framing of VEXDBMacMessage: each field's length in eight big-endian
// bytes, then the field.
VEXDBKeys::MacStream& VEXDBKeys::MacStream::add(const void* data, size_t len) {
  if (used_ + 8 > sizeof pending_) flush();
  for (int i = 0; i < 8; ++i) pending_[used_++] = static_cast<uint8_t>(static_cast<uint64_t>(len) >> (56 - 8 * i));
  if (len == 0) return *this;
  // Gathered bytes must go out before a large field to keep the order. With 28 bytes pending, a
  // field of 240 flushes and is then buffered, while one of 300 flushes and goes straight to the
  // MAC.
  if (used_ + len > sizeof pending_) {
    flush();
    if (len > sizeof pending_) {
      if (EVP_MAC_update(ctx_, static_cast<const unsigned char*>(data), len) != 1)
        throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "HMAC-SHA-256 failed");
      return *this;
    }
  }
  std::memcpy(pending_ + used_, data, len);
  used_ += len;
  return *this;
}

void VEXDBKeys::MacStream::flush() {
  if (used_ > 0 && EVP_MAC_update(ctx_, pending_, used_) != 1)
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "HMAC-SHA-256 failed");
  used_ = 0;
}

VEXDBKeys::MacStream& VEXDBKeys::MacStream::add(int64_t v) {
  uint8_t n[8];
  for (int i = 0; i < 8; ++i) n[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (56 - 8 * i));
  return add(n, 8);
}

VEXBuffer VEXDBKeys::MacStream::final() {
  VEXBuffer out(kMacLength);
  finalInto(out.data());
  return out;
}

void VEXDBKeys::MacStream::finalInto(uint8_t* out) {
  flush();
  size_t outLen = 0;
  if (EVP_MAC_final(ctx_, out, &outLen, kMacLength) != 1 || outLen != kMacLength)
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "HMAC-SHA-256 failed");
}

// Without a key, HMAC's init starts over from the key it holds.
void VEXDBKeys::MacStream::restart(std::string_view domain) {
  // Drops bytes gathered but not yet flushed, which would otherwise lead the next message.
  used_ = 0;
  if (EVP_MAC_init(ctx_, nullptr, 0, nullptr) != 1)
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "HMAC-SHA-256 failed");
  add(domain);
}
