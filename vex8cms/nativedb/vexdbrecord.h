// One stored item of the native key database, as the storage engine sees it:
// the members of a key, key-pair or CRL record as DER bytes plus the index
// values by which the item is found. The engine never interprets the DER
// beyond a tag check on the private-key column.
#pragma once
#include <cstdint>
#include <string>

#include "vexbuffer.h"

// Item kinds in the store's own order. The value is what the engine keeps in
// its kind column, so it must not change.
enum class VEXDBItemKind : int {
  CRL = 0,         // CRL database (".crl")
  CERT = 1,        // key database (".kdb")
  KEYCERT = 2,     // key database
  KEYCERTREQ = 3,  // request database (".rdb")
  KEY = 4,         // key database
};
constexpr int kVEXDBItemKindCount = 5;

// Index columns. LABEL is unique across every kind of one key database;
// TBS is unique per kind; ISSUER_SERIAL is unique among certificate-bearing
// items (CERT, KEYCERT); PUBLIC_KEY and SUBJECT may repeat.
enum class VEXDBIndex : int {
  LABEL = 0,
  PUBLIC_KEY = 1,     // hash of the subject public key info
  ISSUER_SERIAL = 2,  // DER of issuer name and serial number
  SUBJECT = 3,        // DER of the subject name (CRL: the issuer name)
  TBS = 4,            // hash of the to-be-signed part
};

// Record flags.
constexpr uint32_t kVEXDBFlagTrusted = 0x1;
constexpr uint32_t kVEXDBFlagDefault = 0x2;

struct VEXDBRecord {
  int64_t id = 0;  // engine row id; 0 until stored
  VEXDBItemKind kind = VEXDBItemKind::CERT;
  std::string label;  // UTF-8
  uint32_t flags = 0;
  VEXBuffer body;  // certificate, certification request or CRL DER (empty for bare keys)
  VEXBuffer epki{size_t{0}, true};  // EncryptedPrivateKeyInfo DER, empty when the item has no key
  VEXBuffer publicKey;      // index values, empty when not applicable
  VEXBuffer issuerSerial;
  VEXBuffer subject;
  VEXBuffer tbs;

  const VEXBuffer& index(VEXDBIndex i) const;
  bool isTrusted() const { return (flags & kVEXDBFlagTrusted) != 0; }
  bool isDefault() const { return (flags & kVEXDBFlagDefault) != 0; }
};
