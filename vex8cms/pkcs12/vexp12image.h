// A PKCS#12 file held in memory: its bags, its password and its protection
// scheme, with the edits a key store makes on it. Bytes in, bytes out; where
// the bytes live (a file, a string) is VEXP12DataStoreImpl's business.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "vexbuffer.h"
#include "vexp12bags.h"

class VEXP12Image {
 public:
  // Which bag lists an operation looks at.
  enum Kind : unsigned {
    CERTIFICATES = 1u,
    KEYS = 2u,           // plain key bags
    SHROUDED_KEYS = 4u,  // pkcs8ShroudedKeyBag
    REQUESTS = 8u,
    ALL = 15u,
  };

  // An empty image. fips: write only approved algorithms (scheme FIPS).
  VEXP12Image(const VEXBuffer& password, bool fips);
  // Parses bytes (see VEXP12Codec::decode for the codes). The scheme is FIPS
  // when fips is set or when the file's MAC is PBMAC1.
  static VEXP12Image decode(const uint8_t* data, size_t length, const VEXBuffer& password,
                            bool fips);

  VEXP12Image(const VEXP12Image&) = default;
  VEXP12Image& operator=(const VEXP12Image&) = default;
  VEXP12Image(VEXP12Image&&) noexcept = default;
  VEXP12Image& operator=(VEXP12Image&&) noexcept = default;

  // The whole image as PKCS#12 bytes under the image's password and scheme.
  // Shrouded keys that are not under the scheme's algorithms (old files) are
  // re-encrypted on the way; the image keeps the re-encrypted form.
  VEXBuffer encode();

  const VEXP12Contents& contents() const { return contents_; }
  // The bag lists for an edit in place (renaming, removing single bags).
  // Whoever edits keeps the rules of the lists: certificates and requests as
  // valid DER, keys only as key bags or EncryptedPrivateKeyInfo under this
  // image's password; new bags are added through the add functions.
  VEXP12Contents& editableContents() { return contents_; }
  int scheme() const { return scheme_; }
  bool isFips() const { return scheme_ == VEXP12Scheme::FIPS; }
  // Makes every later write use approved algorithms only.
  void setFips(bool fips);
  const VEXBuffer& password() const { return password_; }

  // Adds a certificate bag (X.509 DER; VEXErr::INVALID_ARGUMENT when it is not
  // one).
  void addCertificate(const VEXBuffer& certificateDer, const VEXP12BagAttributes& attributes);
  // Adds a shrouded key bag from EncryptedPrivateKeyInfo DER that opens with
  // keyPassword (null: with the image's password). It is re-encrypted under the
  // image's password and scheme unless it already is under both. Codes:
  // VEXErr::INVALID_ARGUMENT not an EncryptedPrivateKeyInfo;
  // VEXErr::DB_INVALID_PASSWORD keyPassword does not open it;
  // VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM its algorithm is not available.
  void addEncryptedKey(const VEXBuffer& encryptedPrivateKeyInfo, const VEXBuffer* keyPassword,
                       const VEXP12BagAttributes& attributes);
  // Adds a shrouded key bag made by encrypting PrivateKeyInfo DER
  // (VEXErr::INVALID_ARGUMENT when it is not one).
  void addPrivateKey(const VEXBuffer& privateKeyInfo, const VEXP12BagAttributes& attributes);
  // Adds a stored certificate request: a request bag with the PKCS#10 DER and
  // a shrouded key bag with its private key (as addEncryptedKey), both with
  // the same friendly name and local key identifier. Without an identifier in
  // attributes, the SHA-1 of the request DER is used.
  void addRequest(const VEXBuffer& certificationRequestDer, const VEXBuffer& encryptedPrivateKeyInfo,
                  const VEXBuffer* keyPassword, const VEXP12BagAttributes& attributes);

  // Removes every bag of the given kinds whose friendly name is name; returns
  // how many went.
  size_t removeByName(const std::string& name, unsigned kinds = ALL);
  // Gives every bag of the given kinds named oldName the name newName; returns
  // how many changed.
  size_t rename(const std::string& oldName, const std::string& newName, unsigned kinds = ALL);
  // First bag of a kind with that friendly name, or null.
  const VEXP12CertBag* findCertificate(const std::string& name) const;
  const VEXP12KeyBag* findKey(const std::string& name) const;
  const VEXP12ShroudedKeyBag* findShroudedKey(const std::string& name) const;
  const VEXP12RequestBag* findRequest(const std::string& name) const;
  // First key bag (plain, else shrouded) with that local key identifier.
  const VEXP12KeyBag* findKeyById(const VEXBuffer& localKeyId) const;
  const VEXP12ShroudedKeyBag* findShroudedKeyById(const VEXBuffer& localKeyId) const;
  // True when any bag of the given kinds has that friendly name.
  bool hasName(const std::string& name, unsigned kinds = ALL) const;

  // PrivateKeyInfo DER (sensitive) of a shrouded key bag, decrypted with the
  // image's password.
  VEXBuffer decryptKey(const VEXP12ShroudedKeyBag& key) const;

  // Re-encrypts every key under newPassword; the next encode MACs with it.
  // VEXErr::DB_INVALID_PASSWORD when oldPassword is not the image's password;
  // VEXErr::INVALID_ARGUMENT when newPassword is empty. Nothing changes on
  // failure.
  void changePassword(const VEXBuffer& oldPassword, const VEXBuffer& newPassword);

 private:
  VEXP12Image(VEXP12Contents contents, const VEXBuffer& password, int scheme);
  VEXBuffer underScheme(const VEXBuffer& encryptedPrivateKeyInfo, const VEXBuffer& keyPassword) const;

  VEXP12Contents contents_;
  VEXBuffer password_{0, true};
  int scheme_ = VEXP12Scheme::STANDARD;
};
