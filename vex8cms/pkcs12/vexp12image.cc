/*
 * Edits a PKCS#12 store in memory and turns it back into bytes. decode() fills the bag lists, the
 * password and the scheme; the add, remove and rename methods change the lists; encode() brings
 * the keys under the image's password before VEXP12Codec writes everything. The add methods check
 * their input first and append last, so rejected input leaves the lists as they were. They store
 * keys under the image's password, which decryptKey() and changePassword() rely on.
 */
#include "vexp12image.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexp12codec.h"
#include "vexp12crypto.h"
#include "vexp12text.h"

namespace {
constexpr const char* kSrc = "./vex8cms/src/vexp12image";

// Names must be writable as BMPString: refuse them when they are added, not
// at the next write.
void checkName(const std::optional<std::string>& name) {
  // A bag without a name passes. For a named one the conversion is tried and its result dropped,
  // as only success matters here.
  if (name && !vexp12::utf8ToBmp(*name))
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "friendly name is not UTF-8");
}

// Equal lengths are compared in a time that does not depend on where the bytes differ. Two empty
// passwords are equal, and the length test keeps their possibly null pointers from CRYPTO_memcmp.
bool samePassword(const VEXBuffer& a, const VEXBuffer& b) {
  return a.length() == b.length() &&
         (a.length() == 0 || CRYPTO_memcmp(a.data(), b.data(), a.length()) == 0);
}

// Names need not be unique: the bag nearest the front of the list wins.
template <class Bag>
const Bag* firstNamed(const std::vector<Bag>& bags, const std::string& name) {
  for (const Bag& b : bags)
    if (b.attributes.hasName(name)) return &b;
  return nullptr;
}

template <class Bag>
const Bag* firstWithId(const std::vector<Bag>& bags, const VEXBuffer& id) {
  // A bag without an identifier does not match, even when id is empty.
  for (const Bag& b : bags)
    if (b.attributes.localKeyId && *b.attributes.localKeyId == id) return &b;
  return nullptr;
}

template <class Bag>
size_t eraseNamed(std::vector<Bag>& bags, const std::string& name) {
  size_t before = bags.size();
  // remove_if moves the kept bags forward in their old order and erase cuts off the tail. With
  // five bags, two of them so named, before is 5, the size ends at 3 and 2 is returned.
  bags.erase(std::remove_if(bags.begin(), bags.end(),
                            [&](const Bag& b) { return b.attributes.hasName(name); }),
             bags.end());
  return before - bags.size();
}

template <class Bag>
size_t renameNamed(std::vector<Bag>& bags, const std::string& from, const std::string& to) {
  size_t n = 0;
  for (Bag& b : bags)
    if (b.attributes.hasName(from)) {
      b.attributes.friendlyName = to;
      ++n;
    }
  return n;
}
}  // namespace

VEXP12Image::VEXP12Image(const VEXBuffer& password, bool fips)
    : password_(password.data(), password.length(), true),
      scheme_(fips ? VEXP12Scheme::FIPS : VEXP12Scheme::STANDARD) {}

VEXP12Image::VEXP12Image(VEXP12Contents contents, const VEXBuffer& password, int scheme)
    : contents_(std::move(contents)), password_(password.data(), password.length(), true),
      scheme_(scheme) {}

VEXP12Image VEXP12Image::decode(const uint8_t* data, size_t length, const VEXBuffer& password,
                                bool fips) {
  VEXP12Codec::Decoded d = VEXP12Codec::decode(data, length, password);
  // A set fips flag overrides the scheme found by the decoder; otherwise the image goes on with
  // that scheme.
  int scheme = fips ? VEXP12Scheme::FIPS : d.scheme;
  // The keys of a file under the OpenSSL 1.0.x form of the password open
  // with that form only, and the file stays under it.
  return VEXP12Image(std::move(d.contents), d.password.empty() ? password : d.password, scheme);
}

void VEXP12Image::setFips(bool fips) {
  // Only the choice is recorded. Keys already in the lists keep their encryption until the next
  // encode(), which under FIPS can then fail on an old key with another password.
  scheme_ = fips ? VEXP12Scheme::FIPS : VEXP12Scheme::STANDARD;
}

VEXBuffer VEXP12Image::encode() {
  vexp12::Password pw(password_);
  // Work on copies so that a failure leaves the image as it was.
  std::vector<VEXP12ShroudedKeyBag> shrouded = contents_.shroudedKeys;
  for (VEXP12ShroudedKeyBag& k : shrouded) {
    // Skipped without being opened, whichever scheme is set, so the password is not tried on these
    // keys.
    if (vexp12::isApprovedEncryption(k.encryptedPrivateKeyInfo)) continue;
    try {
      VEXBuffer plain = vexp12::decryptPrivateKeyInfo(k.encryptedPrivateKeyInfo, pw);
      k.encryptedPrivateKeyInfo = vexp12::encryptPrivateKeyInfo(plain, pw);
    } catch (const VEXException& e) {
      // A key under some other password cannot be moved to the scheme; the
      // ordinary scheme keeps it as it came, the FIPS scheme cannot.
      if (isFips() || e.getError() != VEXErr::DB_INVALID_PASSWORD) throw;
    }
  }
  // Plain key bags are never written: they become shrouded key bags.
  for (const VEXP12KeyBag& k : contents_.keys)
    shrouded.push_back({vexp12::encryptPrivateKeyInfo(k.privateKeyInfo, pw), k.attributes});

  // next.keys stays empty, since the plain keys are now among the shrouded ones; filling it too
  // would hand them to the codec twice.
  VEXP12Contents next;
  next.certificates = contents_.certificates;
  next.requests = contents_.requests;
  next.others = contents_.others;
  next.shroudedKeys = std::move(shrouded);
  VEXBuffer out = VEXP12Codec::encode(next, password_, scheme_);
  // Reached only when the codec has succeeded. The plain list must be cleared along with this, or
  // the next encode() would shroud and append the same keys again.
  contents_.shroudedKeys = std::move(next.shroudedKeys);
  contents_.keys.clear();
  return out;
}

void VEXP12Image::addCertificate(const VEXBuffer& certificateDer,
                                 const VEXP12BagAttributes& attributes) {
  checkName(attributes.friendlyName);
  if (!vexp12::isCertificate(certificateDer))
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "not a DER X.509 certificate");
  contents_.certificates.push_back({VEXBuffer(certificateDer.data(), certificateDer.length()), attributes});
}

VEXBuffer VEXP12Image::underScheme(const VEXBuffer& epki, const VEXBuffer& keyPassword) const {
  if (!vexp12::isEncryptedPrivateKeyInfo(epki))
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT,
                       "not a DER EncryptedPrivateKeyInfo");
  // Decrypting also proves that the key opens with the password it came with.
  VEXBuffer plain = vexp12::decryptPrivateKeyInfo(epki, vexp12::Password(keyPassword));
  // Both conditions are needed. An approved algorithm under another password could not be opened
  // with password_ later, and the right password with an old algorithm would still have to be
  // converted by encode().
  if (samePassword(keyPassword, password_) && vexp12::isApprovedEncryption(epki))
    return VEXBuffer(epki.data(), epki.length());
  return vexp12::encryptPrivateKeyInfo(plain, vexp12::Password(password_));
}

void VEXP12Image::addEncryptedKey(const VEXBuffer& epki, const VEXBuffer* keyPassword,
                                  const VEXP12BagAttributes& attributes) {
  checkName(attributes.friendlyName);
  VEXBuffer stored = underScheme(epki, keyPassword != nullptr ? *keyPassword : password_);
  contents_.shroudedKeys.push_back({std::move(stored), attributes});
}

void VEXP12Image::addPrivateKey(const VEXBuffer& privateKeyInfo,
                                const VEXP12BagAttributes& attributes) {
  checkName(attributes.friendlyName);
  if (!vexp12::isPrivateKeyInfo(privateKeyInfo))
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "not a DER PrivateKeyInfo");
  // Encrypted at once instead of waiting as a plain bag for encode().
  contents_.shroudedKeys.push_back(
      {vexp12::encryptPrivateKeyInfo(privateKeyInfo, vexp12::Password(password_)), attributes});
}

void VEXP12Image::addRequest(const VEXBuffer& requestDer, const VEXBuffer& epki,
                             const VEXBuffer* keyPassword, const VEXP12BagAttributes& attributes) {
  checkName(attributes.friendlyName);
  if (!vexp12::isCertificationRequest(requestDer))
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "not a DER PKCS#10 request");
  // The copy lets a missing identifier be filled in for both bags, so that the request and its key
  // can be paired by it. One given by the caller is kept.
  VEXP12BagAttributes a = attributes;
  if (!a.localKeyId) a.localKeyId = vexp12::localKeyIdFor(requestDer);
  // The key is opened before either push_back, so a wrong key password does not leave a request
  // without its key.
  VEXBuffer stored = underScheme(epki, keyPassword != nullptr ? *keyPassword : password_);
  contents_.requests.push_back({VEXBuffer(requestDer.data(), requestDer.length()), a});
  contents_.shroudedKeys.push_back({std::move(stored), a});
}

// kinds is a bit mask: 5 (CERTIFICATES | SHROUDED_KEYS) visits two lists and adds up their counts.
// Bags in contents_.others are not touched, even with ALL.
size_t VEXP12Image::removeByName(const std::string& name, unsigned kinds) {
  size_t n = 0;
  if (kinds & CERTIFICATES) n += eraseNamed(contents_.certificates, name);
  if (kinds & KEYS) n += eraseNamed(contents_.keys, name);
  if (kinds & SHROUDED_KEYS) n += eraseNamed(contents_.shroudedKeys, name);
  if (kinds & REQUESTS) n += eraseNamed(contents_.requests, name);
  return n;
}

size_t VEXP12Image::rename(const std::string& oldName, const std::string& newName, unsigned kinds) {
  // Checked before the first list changes, so a bad name renames nothing.
  checkName(newName);
  size_t n = 0;
  if (kinds & CERTIFICATES) n += renameNamed(contents_.certificates, oldName, newName);
  if (kinds & KEYS) n += renameNamed(contents_.keys, oldName, newName);
  if (kinds & SHROUDED_KEYS) n += renameNamed(contents_.shroudedKeys, oldName, newName);
  if (kinds & REQUESTS) n += renameNamed(contents_.requests, oldName, newName);
  return n;
}

// Like the other find methods, this returns a pointer into a list of the image. Look the bag up
// again after adding or removing bags, and after encode(), which replaces the shrouded keys and
// clears the plain ones.
const VEXP12CertBag* VEXP12Image::findCertificate(const std::string& name) const {
  return firstNamed(contents_.certificates, name);
}
const VEXP12KeyBag* VEXP12Image::findKey(const std::string& name) const {
  return firstNamed(contents_.keys, name);
}
const VEXP12ShroudedKeyBag* VEXP12Image::findShroudedKey(const std::string& name) const {
  return firstNamed(contents_.shroudedKeys, name);
}
const VEXP12RequestBag* VEXP12Image::findRequest(const std::string& name) const {
  return firstNamed(contents_.requests, name);
}
const VEXP12KeyBag* VEXP12Image::findKeyById(const VEXBuffer& id) const {
  return firstWithId(contents_.keys, id);
}
const VEXP12ShroudedKeyBag* VEXP12Image::findShroudedKeyById(const VEXBuffer& id) const {
  return firstWithId(contents_.shroudedKeys, id);
}

bool VEXP12Image::hasName(const std::string& name, unsigned kinds) const {
  return ((kinds & CERTIFICATES) && findCertificate(name) != nullptr) ||
         ((kinds & KEYS) && findKey(name) != nullptr) ||
         ((kinds & SHROUDED_KEYS) && findShroudedKey(name) != nullptr) ||
         ((kinds & REQUESTS) && findRequest(name) != nullptr);
}

// Fails for a key that encode() left under some other password, since password_ is the only one
// tried.
VEXBuffer VEXP12Image::decryptKey(const VEXP12ShroudedKeyBag& key) const {
  return vexp12::decryptPrivateKeyInfo(key.encryptedPrivateKeyInfo, vexp12::Password(password_));
}

void VEXP12Image::changePassword(const VEXBuffer& oldPassword, const VEXBuffer& newPassword) {
  if (!samePassword(oldPassword, password_))
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_INVALID_PASSWORD,
                         "old password is not the store's password");
  if (newPassword.empty())
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "empty new password");
  vexp12::Password oldPw(password_), newPw(newPassword);
  std::vector<VEXP12ShroudedKeyBag> keys = contents_.shroudedKeys;
  // Works on a copy: if one key does not open with the old password, the exception leaves the list
  // and the password as they were. Plain keys need no step here, as encode() shrouds them under
  // the password set by then.
  for (VEXP12ShroudedKeyBag& k : keys) {
    VEXBuffer plain = vexp12::decryptPrivateKeyInfo(k.encryptedPrivateKeyInfo, oldPw);
    k.encryptedPrivateKeyInfo = vexp12::encryptPrivateKeyInfo(plain, newPw);
  }
  contents_.shroudedKeys = std::move(keys);
  password_ = VEXBuffer(newPassword.data(), newPassword.length(), true);
}
