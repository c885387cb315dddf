// The key-ring file: the older single-file key store. A file is read whole
// into an entry list and written whole from one; nothing edits a file in
// place. The byte layout is in vex8cms/doc/keyring.md.
//
// The format's protection is weak by today's measure (an MD5 password check
// and trailer, private keys under pbeWithMD2AndDES-CBC); it is kept exactly
// because other readers of these files expect it. Keys leave it for a key
// database.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vexbuffer.h"
#include "vexkryfactory.h"

namespace vexkeyring {
inline constexpr size_t kHeaderLength = 16;
inline constexpr size_t kRecordHeaderLength = 16;
inline constexpr size_t kEndMarkLength = 16;
inline constexpr size_t kTrailerLength = 16;
inline constexpr size_t kFieldCount = 7;
// One record passes through a buffer of this size: a body read may fill it,
// a record written (header and body) must fit it.
inline constexpr size_t kRecordBufferSize = 8000;
inline constexpr uint8_t kMagic0 = 0x37;  // '7'
inline constexpr uint8_t kMagic1 = 0x48;  // 'H'
inline constexpr uint8_t kFlagTrusted = 0x01;

enum Field : size_t {
  kLabel = 0,         // NUL-terminated text; the length counts the NUL
  kSubject = 1,       // DER Name
  kReserved = 2,      // opaque, kept as read
  kPublicKey = 3,     // DER SubjectPublicKeyInfo
  kPrivateKey = 4,    // DER EncryptedPrivateKeyInfo, pbeWithMD2AndDES-CBC
  kCertificates = 5,  // DER certificates back to back, the entry's own first
  kCrl = 6,           // DER CertificateList
};

// Outcomes of the format's operations; the key-management library gives
// each its own code.
enum class Status {
  OK,
  CANNOT_OPEN,       // the file (or the new file beside it) cannot be opened
  WRONG_PASSWORD,    // the header's check bytes do not match the password
  IO,                // short header or body, body over the buffer, bytes left over
  NO_MEMORY,
  WRITE_FAILED,      // a write failed, or a record does not fit the buffer
  BAD_FORMAT,        // magic, version, partial record header, no end mark,
                     // trailer, unterminated label
  NOTHING_TO_WRITE,  // the list has no entries (the file is still complete)
};
}  // namespace vexkeyring

// One record. Fields 2 and 4 are marked sensitive, so they are wiped when
// the entry lets them go.
class VEXKeyRingEntry {
 public:
  VEXKeyRingEntry();

  VEXBuffer& field(size_t i) { return fields_.at(i); }
  const VEXBuffer& field(size_t i) const { return fields_.at(i); }
  // Replaces field i (its sensitivity stays that of the slot).
  void setField(size_t i, const void* data, size_t len);
  void setField(size_t i, const VEXBuffer& b) { setField(i, b.data(), b.length()); }

  uint8_t flags() const { return flags_; }
  void setFlags(uint8_t f) { flags_ = f; }
  bool isTrusted() const { return (flags_ & vexkeyring::kFlagTrusted) != 0; }

  // The label up to its NUL; empty when field 0 is.
  std::string label() const;
  bool hasLabel() const { return !fields_[vexkeyring::kLabel].empty(); }
  // Stores text and its NUL as field 0; null or "" leaves the field empty.
  void setLabel(const char* text);

  // The kinds an entry can count as. The CRL test is independent of the
  // other three; an entry of no kind is kept but holds nothing to convert.
  bool isKeyCertEntry() const;
  bool isCertEntry() const;
  bool isKeyEntry() const;
  bool isCRLEntry() const;

 private:
  std::array<VEXBuffer, vexkeyring::kFieldCount> fields_;
  uint8_t flags_ = 0;
};

// The contents of one file: entries in file order, the password they were
// read (or made) under and the header's password expiry time.
class VEXKeyRingList {
 public:
  std::vector<VEXKeyRingEntry> entries;
  // Seconds since 1970 UTC; 0: the password does not expire.
  int32_t expiry = 0;

  bool hasPassword() const { return hasPassword_; }
  // The password's bytes without the NUL (sensitive).
  const VEXBuffer& password() const { return password_; }
  // Null gives a list without password.
  void setPassword(const char* password);
  // Back to the state of a new list; the password is wiped.
  void clear();

 private:
  VEXBuffer password_{0, true};
  bool hasPassword_ = false;
};

// Where a reader takes the file's bytes from.
class VEXKeyRingSource {
 public:
  virtual ~VEXKeyRingSource() = default;
  // Up to len bytes; fewer only at the end of the data (or on an error).
  virtual size_t read(void* out, size_t len) = 0;
};

// A source over bytes in memory (not copied; they must outlive it).
class VEXKeyRingMemorySource : public VEXKeyRingSource {
 public:
  VEXKeyRingMemorySource(const void* data, size_t len)
      : data_(static_cast<const uint8_t*>(data)), len_(len) {}
  size_t read(void* out, size_t len) override;

 private:
  const uint8_t* data_;
  size_t len_;
  size_t pos_ = 0;
};

namespace vexkeyring {
// The password's bytes: the text without its NUL; null gives none, like "".
VEXBuffer passwordBytes(const char* password);

// Header of 16 bytes under the password with the expiry time. The MD5 comes
// from the factory, as every digest of the format.
std::array<uint8_t, kHeaderLength> makeHeader(const VEXBuffer& password, int32_t expiry,
                                              const VEXKRYCompositeAlgorithmFactory& factory);
// OK, BAD_FORMAT (version or magic) or WRONG_PASSWORD.
Status checkHeader(const uint8_t header[kHeaderLength], const VEXBuffer& password,
                   const VEXKRYCompositeAlgorithmFactory& factory);
// The sum of the seven field lengths of a record header.
size_t recordLength(const uint8_t recordHeader[kRecordHeaderLength]);

// Reads a whole key ring from the source under the password (null: none)
// into the list, which first takes a copy of the password. On any failure
// the list is left empty. Bytes after the trailer are never read. The
// digest's exceptions (FIPS mode refuses MD5) propagate.
Status read(VEXKeyRingSource& source, const char* password,
            const VEXKRYCompositeAlgorithmFactory& factory, VEXKeyRingList& list);
// The same from a file; CANNOT_OPEN when it cannot be opened.
Status readFile(const std::string& path, const char* password,
                const VEXKRYCompositeAlgorithmFactory& factory, VEXKeyRingList& list);

// The bytes of a whole key-ring file holding the list's entries under the
// password (null: none) and the list's expiry time. Field 4 is taken as it
// is: keys must already be encrypted under this password. NOTHING_TO_WRITE
// (image complete) for a list without entries; WRITE_FAILED (image empty)
// when a record does not fit the record buffer.
Status format(const VEXKeyRingList& list, const char* password,
              const VEXKRYCompositeAlgorithmFactory& factory, VEXBuffer& image);

// The DER elements of a certificate field (field 5), in order: each a tag
// byte, a length in short form or long form of one or two bytes, and that
// many content bytes, all inside the field. BAD_FORMAT (out empty) for an
// indefinite or longer length form, or an element that overruns the field.
// An empty field gives no elements.
Status splitCertificates(const VEXBuffer& field, std::vector<VEXBuffer>& out);

// Replaces the file at path by the bytes without ever leaving a partial
// file there: they go to a new file in the same directory (mode 0600),
// which is flushed to disk and then renamed over path. CANNOT_OPEN when the
// new file cannot be made, WRITE_FAILED when it cannot be completed; either
// way the new file is removed and whatever was at path stays as it was.
Status replaceFile(const std::string& path, const VEXBuffer& bytes);
}  // namespace vexkeyring
