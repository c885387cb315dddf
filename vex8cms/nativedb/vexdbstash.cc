#include "vexdbstash.h"
#include "vexfile.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "vexdbengine.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexinputfile.h"
#include "vexutility.h"
#include "vextempfile.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexdbstash";
constexpr unsigned char kMagic[8] = {'V', 'E', 'X', 'S', 'T', 'H', 1, 0};
constexpr size_t kSetId = 16, kNonce = 12, kTag = 16;
constexpr size_t kHeader = sizeof kMagic + kSetId + kNonce;
constexpr size_t kMaxFile = kHeader + VEXDBStash::kMaxPasswordLength + kTag;

[[noreturn]] void raise(long code, int line, const std::string& text) {
  throw VEXDBException(kSrc, line, code, text);
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// The sealing key: HMAC-SHA-256 keyed with the database's stash salt.
VEXBuffer stashKey(const VEXBuffer& setId) {
  static const char kLabel[] = "vexkdb password stash";
  VEXBuffer key(32, true);
  unsigned int n = 0;
  if (HMAC(EVP_sha256(), setId.data(), static_cast<int>(setId.length()),
           reinterpret_cast<const unsigned char*>(kLabel), sizeof kLabel - 1, key.data(), &n) == nullptr)
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "stash key derivation failed");
  return key;
}

VEXBuffer setIdOf(const std::string& kdbPath) {
  VEXBuffer salt, setId;
  VEXDBEngine::readPublicHeader(kdbPath, salt, setId);
  if (setId.length() != kSetId) raise(VEXErr::DB_CORRUPT, __LINE__, "database header damaged");
  return setId;
}

// Reads the whole stash (at most one byte more than a stash can have).
// Raises VEXErr::DB_NOT_EXIST when there is none, VEXErr::DB_READ when it cannot be read, also for
// anything under the name that is not a regular file.
void readAll(const std::string& path, VEXBuffer& out) {
  VEXInputFile in(path);
  if (in.status() == VEXInputFile::Status::NOT_REGULAR)
    raise(VEXErr::DB_READ, __LINE__, "cannot read " + path + ": not a regular file");
  if (!in.isOpen()) {
    int err = in.error();
    if (err == ENOENT || err == ENOTDIR) raise(VEXErr::DB_NOT_EXIST, __LINE__, "no password stash: " + path);
    raise(VEXErr::DB_READ, __LINE__, "cannot read " + path + ": " + std::strerror(err));
  }
  unsigned char buf[kMaxFile + 1];
  ssize_t have = in.readUpTo(buf, sizeof buf);
  int err = errno;
  if (have < 0) {
    OPENSSL_cleanse(buf, sizeof buf);
    raise(VEXErr::DB_READ, __LINE__, "cannot read " + path + ": " + std::strerror(err));
  }
  out.setSensitive(true);
  out.assign(buf, static_cast<size_t>(have));
  OPENSSL_cleanse(buf, sizeof buf);
}

}  // namespace

std::string VEXDBStash::fileName(const std::string& kdbPath) {
  VEXString derived;
  // A name that cannot be split (empty, or ending in '/') takes the extension
  // as it is.
  if (VEXUtility::GetDerivedFileName(derived, VEXString(kdbPath), VEXString(".sth")) != 0)
    return kdbPath + ".sth";
  return derived.str();
}

bool VEXDBStash::exists(const std::string& kdbPath) {
  struct stat st {};
  return ::lstat(fileName(kdbPath).c_str(), &st) == 0;
}

void VEXDBStash::write(const std::string& kdbPath, const VEXBuffer& password) {
  if (password.length() > kMaxPasswordLength)
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT,
                       "a stashed password has at most 128 characters");
  // A stash that does not open its database would replace a working one:
  // the password is checked against the database's verifier first.
  VEXDBEngine::open(VEXDBEngine::Paths{kdbPath, {}, {}}, password, VEXDBEngine::Access::READ_ONLY);
  VEXBuffer setId = setIdOf(kdbPath);
  VEXBuffer key = stashKey(setId);
  VEXBuffer file(kHeader + password.length() + kTag, true);
  std::memcpy(file.data(), kMagic, sizeof kMagic);
  std::memcpy(file.data() + sizeof kMagic, setId.data(), kSetId);
  unsigned char* nonce = file.data() + sizeof kMagic + kSetId;
  if (RAND_bytes(nonce, kNonce) != 1)
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_RANDOM, "no random data");
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int n = 0, m = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, file.data(), static_cast<int>(sizeof kMagic + kSetId)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), file.data() + kHeader, &n, password.data(),
                        static_cast<int>(password.length())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), file.data() + kHeader + n, &m) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, file.data() + kHeader + password.length()) != 1)
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_ENCRYPT, "cannot seal the stash");

  std::string target = fileName(kdbPath);
  std::string tmpName;
  // The temporary file is locked until it has its final name, so that a
  // cleaner never takes it for a left-over of a killed writer.
  int fd = vextempfile::create(tempPrefix(kdbPath), tmpName);
  if (fd < 0)
    raise(VEXErr::DB_WRITE, __LINE__, "cannot create " + tempPrefix(kdbPath) + "XXXXXX: " + std::strerror(errno));
  bool ok = vexfile::writeAll(fd, file.data(), file.length()) && ::fsync(fd) == 0;
  int err = errno;
  // A first stash is linked straight to its name, complete, so a kill leaves
  // either no stash or this one; one that replaces another goes through a
  // temporary name and rename (as does a first one that cannot be linked).
  const bool placed = ok && tmpName.empty() && vextempfile::linkInPlace(fd, tmpName, target);
  if (ok && !placed) {
    ok = vextempfile::giveName(fd, tempPrefix(kdbPath), tmpName);
    err = errno;
    if (ok && ::rename(tmpName.c_str(), target.c_str()) != 0) {
      ok = false;
      err = errno;
    }
  }
  ::close(fd);
  if (!ok) {
    if (!tmpName.empty()) ::unlink(tmpName.c_str());
    raise(VEXErr::DB_WRITE, __LINE__, "cannot write " + target + ": " + std::strerror(err));
  }
  // Make the rename itself durable.
  vexfile::syncDirectory(vexfile::directoryOf(target));
  vextempfile::removeLeftovers(tempPrefix(kdbPath));
}

VEXBuffer VEXDBStash::read(const std::string& kdbPath) {
  std::string path = fileName(kdbPath);
  VEXBuffer file(size_t{0}, true);
  readAll(path, file);
  if (file.length() < kHeader + kTag || file.length() > kMaxFile ||
      std::memcmp(file.data(), kMagic, sizeof kMagic) != 0)
    raise(VEXErr::DB_CORRUPT, __LINE__, "not a password stash: " + path);
  VEXBuffer setId = setIdOf(kdbPath);
  if (std::memcmp(file.data() + sizeof kMagic, setId.data(), kSetId) != 0)
    raise(VEXErr::DB_CORRUPT, __LINE__, "the password stash belongs to another key database");
  VEXBuffer key = stashKey(setId);
  size_t len = file.length() - kHeader - kTag;
  VEXBuffer pw(len, true);
  unsigned char tag[kTag];
  std::memcpy(tag, file.data() + kHeader + len, kTag);
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int n = 0, m = 0;
  unsigned char* out = len > 0 ? pw.data() : tag;  // a valid pointer for an empty password
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                         file.data() + sizeof kMagic + kSetId) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, file.data(), static_cast<int>(sizeof kMagic + kSetId)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &n, file.data() + kHeader, static_cast<int>(len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + n, &m) != 1)
    raise(VEXErr::DB_CORRUPT, __LINE__, "the password stash is damaged");
  return pw;
}

bool VEXDBStash::isReadable(const std::string& kdbPath) {
  try {
    read(kdbPath);
    return true;
  } catch (const VEXException&) {
    return false;
  }
}
