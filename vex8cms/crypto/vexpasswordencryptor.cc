/*
 * Holds passwords in memory, either clear in a sensitive buffer or sealed with AES-256-GCM under a
 * per-process key. In VEXPasswordEncryptor, writes go through store(), which picks the form from
 * steppedUp_, and getPassword() reverses it. The step up is one-way: no method sets steppedUp_
 * back to false. Its methods take the object's mutex themselves, so code that already holds it may
 * call store() but not the public accessors.
 */
#include "vexpasswordencryptor.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "vexerrors.h"
#include "vexexception.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexpasswordencryptor";
// 12 bytes is the default GCM nonce length in OpenSSL, so neither seal() nor open() sets one;
// another value here would need that call in both.
constexpr size_t kNonce = 12, kTag = 16;

// The process's memory key for held passwords: random, made on first use,
// never written anywhere.
const unsigned char* memoryKey() {
  static unsigned char key[32];
  static std::once_flag once;
  static bool ok = false;
  // The result is kept in ok because the lambda runs once and returns normally even when
  // RAND_bytes fails. After a failure every later call throws too, and the unfilled key is never
  // handed out.
  std::call_once(once, [] { ok = RAND_bytes(key, sizeof key) == 1; });
  if (!ok) throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_RANDOM, "no random data");
  return key;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

VEXBuffer seal(const VEXBuffer& plain) {
  // GCM does not pad, so the ciphertext is as long as the password: 10 bytes give 12 + 10 + 16 =
  // 38.
  VEXBuffer out(kNonce + plain.length() + kTag);
  // A fresh nonce for each sealing is essential, since all passwords share one key and GCM breaks
  // down when a nonce repeats under it.
  if (RAND_bytes(out.data(), kNonce) != 1)
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_RANDOM, "no random data");
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int n = 0, m = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, memoryKey(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonce, &n, plain.data(), static_cast<int>(plain.length())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonce + n, &m) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, out.data() + kNonce + plain.length()) != 1)
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_ENCRYPT, "cannot protect password");
  return out;
}

VEXBuffer open(const VEXBuffer& sealed) {
  // Needs at least 28 bytes, or the unsigned subtraction wraps; getPassword() calls this only for
  // a non-empty password. A sealed length of 38 gives 10 back.
  size_t len = sealed.length() - kNonce - kTag;
  VEXBuffer out(len, true);
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int n = 0, m = 0;
  unsigned char tag[kTag];
  // Copied out because the control call takes a non-const pointer and sealed is const.
  std::memcpy(tag, sealed.data() + kNonce + len, kTag);
  // The tag has to be set before the final call, which checks it. Until that succeeds the bytes in
  // out are unauthenticated, so a failure throws and they are not returned.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, memoryKey(), sealed.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &n, sealed.data() + kNonce, static_cast<int>(len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &m) != 1)
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DECRYPT, "held password damaged");
  return out;
}
}  // namespace

VEXTmpPasswordEncryptor& VEXTmpPasswordEncryptor::operator=(const VEXTmpPasswordEncryptor& o) {
  if (this != &o) password_.assign(o.password_.data(), o.password_.length());
  return *this;
}

VEXTmpPasswordEncryptor::~VEXTmpPasswordEncryptor() = default;

void VEXTmpPasswordEncryptor::setPassword(const VEXBuffer& password) {
  password_.clear();
  password_.assign(password.data(), password.length());
}

bool VEXTmpPasswordEncryptor::isKindOf(const char* name) const {
  return name != nullptr && std::strcmp(name, "VEXTmpPasswordEncryptor") == 0;
}

VEXPasswordEncryptor::VEXPasswordEncryptor(const VEXBuffer& password) { setPassword(password, false); }

VEXPasswordEncryptor::VEXPasswordEncryptor(const VEXPasswordEncryptor& o) { assign(o); }

VEXPasswordEncryptor::~VEXPasswordEncryptor() { plain_.clear(); }

unsigned char VEXPasswordEncryptor::getFlag() const {
  VEXMutexLock l(mutex_);
  return flag_;
}

size_t VEXPasswordEncryptor::getLength() const {
  VEXMutexLock l(mutex_);
  return length_;
}

void VEXPasswordEncryptor::clearFlag() {
  VEXMutexLock l(mutex_);
  flag_ = 0;
}

// length_ is kept beside either form, so getLength() needs no decryption. The form not in use is
// cleared, leaving no clear copy in plain_ once sealed.
void VEXPasswordEncryptor::store(const VEXBuffer& password) {
  length_ = password.length();
  if (steppedUp_) {
    plain_.clear();
    encrypted_ = seal(password);
  } else {
    encrypted_.clear();
    plain_.setPassword(password);
  }
}

void VEXPasswordEncryptor::setPassword(const VEXFastBuffer& password, bool flag) {
  VEXMutexLock l(mutex_);
  store(password);
  flag_ = flag ? 1 : 0;
}

void VEXPasswordEncryptor::setPasswordAndClear(VEXBuffer& source, bool flag) {
  // The copy is taken first and the source wiped before storing, so the caller's buffer is cleared
  // even if sealing throws.
  VEXBuffer copy(source.data(), source.length(), true);
  source.setSensitive(true);
  source.clear();
  setPassword(copy, flag);
}

VEXPasswordEncryptor& VEXPasswordEncryptor::assign(const VEXPasswordEncryptor& o) {
  if (this == &o) return *this;
  // The other object is read through its own locking accessors before this mutex is taken. The two
  // locks are never held together, so crosswise assignments in two threads cannot deadlock.
  VEXBuffer pw = o.getPassword();
  unsigned char flag = o.getFlag();
  bool up = o.isSteppedUp();
  VEXMutexLock l(mutex_);
  // Protection is only ever raised: a stepped-up target stays so when assigned from a clear
  // source, and a clear target becomes stepped up from a sealed one.
  steppedUp_ = steppedUp_ || up;
  store(pw);
  flag_ = flag;
  return *this;
}

VEXFastBuffer VEXPasswordEncryptor::getPassword() const {
  VEXMutexLock l(mutex_);
  if (steppedUp_ && length_ > 0) return open(encrypted_);
  // An empty password is answered without decrypting.
  if (steppedUp_) return VEXBuffer(size_t{0}, true);
  return plain_.getPassword();
}

bool VEXPasswordEncryptor::operator==(const VEXPasswordEncryptor& o) const {
  VEXBuffer a = getPassword(), b = o.getPassword();
  // Different lengths return at once, so only the contents are compared in constant time.
  return a.length() == b.length() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.length()) == 0);
}

void VEXPasswordEncryptor::stepUp() {
  VEXMutexLock l(mutex_);
  if (steppedUp_) return;
  // Must be a copy taken before the switch: store() clears plain_ before it seals, and it chooses
  // the sealed form by steppedUp_.
  VEXBuffer pw = plain_.getPassword();
  steppedUp_ = true;
  store(pw);
}

bool VEXPasswordEncryptor::isSteppedUp() const {
  VEXMutexLock l(mutex_);
  return steppedUp_;
}

bool VEXPasswordEncryptor::isKindOf(const char* name) const {
  return name != nullptr && std::strcmp(name, "VEXPasswordEncryptor") == 0;
}
