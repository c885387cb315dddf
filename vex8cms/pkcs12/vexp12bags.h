// The content of a PKCS#12 file as this library keeps it: one record per safe
// bag, in file order, each with its friendly name (UTF-8, converted from the
// file's BMPString) and its local key identifier. Private keys exist only as
// EncryptedPrivateKeyInfo bytes, or - for plain key bags read from a file - as
// a sensitive buffer that is wiped when it is released.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "vexbuffer.h"

// The attributes every bag may carry.
struct VEXP12BagAttributes {
  std::optional<std::string> friendlyName;  // UTF-8
  std::optional<VEXBuffer> localKeyId;      // the localKeyID octets

  bool hasName(const std::string& name) const { return friendlyName && *friendlyName == name; }
};

// certBag holding an X.509 certificate.
struct VEXP12CertBag {
  VEXBuffer certificate;  // DER
  VEXP12BagAttributes attributes;
};

// keyBag: an unencrypted PrivateKeyInfo. Read from files only; the writer
// turns every one of them into a shrouded key bag.
struct VEXP12KeyBag {
  VEXBuffer privateKeyInfo{0, true};  // DER, sensitive
  VEXP12BagAttributes attributes;
};

// pkcs8ShroudedKeyBag: an EncryptedPrivateKeyInfo.
struct VEXP12ShroudedKeyBag {
  VEXBuffer encryptedPrivateKeyInfo;  // DER
  VEXP12BagAttributes attributes;
};

// A stored certificate request (PKCS#10). Kept in the file as a secretBag of
// this library's own secret type; its private key is the shrouded key bag with
// the same local key identifier (see doc/pkcs12.md).
struct VEXP12RequestBag {
  VEXBuffer certificationRequest;  // DER
  VEXP12BagAttributes attributes;
};

// Any other bag (CRL bags, foreign secret bags, other certificate types):
// kept byte for byte so that rewriting a file loses nothing.
struct VEXP12OtherBag {
  VEXBuffer safeBag;  // DER of the whole SafeBag
};

// Everything a PKCS#12 file holds, in file order per kind.
struct VEXP12Contents {
  std::vector<VEXP12CertBag> certificates;
  std::vector<VEXP12KeyBag> keys;
  std::vector<VEXP12ShroudedKeyBag> shroudedKeys;
  std::vector<VEXP12RequestBag> requests;
  std::vector<VEXP12OtherBag> others;

  bool empty() const {
    return certificates.empty() && keys.empty() && shroudedKeys.empty() && requests.empty() &&
           others.empty();
  }
};

// Protection schemes: how a file is (to be) written.
namespace VEXP12Scheme {
// PBES2 (PBKDF2 with HMAC-SHA-256, AES-256-CBC) for keys and certificates,
// HMAC-SHA-256 integrity MAC keyed by the PKCS#12 key derivation.
constexpr int STANDARD = 98;
// Approved algorithms only: the same PBES2 encryption, integrity by PBMAC1
// (PBKDF2 with HMAC-SHA-256, then HMAC-SHA-256).
constexpr int FIPS = 99;
}  // namespace VEXP12Scheme
