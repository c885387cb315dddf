// Conversion between key-ring files and native key databases: the key
// ring's entries become key records, key-pair records and CRL records of a
// new database (VEXKM_Kyr2Kdb), and a database's records become the entries
// of a key-ring file (VEXKM_Kdb2Kyr).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vexasnkeydb.h"
#include "vexbuffer.h"
#include "vexkeyring.h"

// A key ring's contents as database records.
struct KMCMS_KeyRingRecords {
  // One key record per key-and-certificate or certificate-only entry, in
  // file order, then one certificate-only record for each further
  // certificate of those entries' certificate fields (their chains), once
  // each, labelled by subject.
  VEXASNKeyRecordContainer keys;
  size_t entryKeys = 0;  // how many of keys are the entries' own records
  VEXASNKeyPairRecordContainer pairs;  // key-only entries
  VEXASNCRLRecordContainer crls;       // CRL entries
  int32_t expiry = 0;                  // the header's, as read
};

// Seconds since 1970 of a password expiry that goes from one kind of store
// to the other: 0 stays 0, a time not after now becomes now + 60 days.
int32_t KMCMS_RenewedExpiry(int64_t expiry, int64_t now);
inline constexpr int64_t kKeyRingExpiryGrace = 5184000;  // 60 days

// Reads the key ring under password and converts its entries. Private keys
// stay as read (under the key-ring password). The reader's codes; 65 for a
// key-only or CRL entry without label, or an entry whose private key is not
// an EncryptedPrivateKeyInfo; 127 for a certificate field that does not
// split into DER elements; VEXKM_ERR_SIGNATURE_ALGORITHM when a key-only
// entry's key cannot sign its rebuilt request with SHA-256; the decryption's
// code for a key that does not decrypt.
int WebDbToRecords(const char* path, const char* password, KMCMS_KeyRingRecords& out);
// The same conversion of a list already read (key-only entries' keys are
// decrypted with the list's password).
int KMCMS_KeyRingListToRecords(const VEXKeyRingList& list, KMCMS_KeyRingRecords& out);

// The entries of a key-ring file from database records, in the file's order
// (key pairs, then key records, then CRLs, each group in reverse of the
// given order). Private keys are decrypted with dbPassword and encrypted
// under pbeWithMD2AndDES-CBC with keyRingPassword. Throws.
std::vector<VEXKeyRingEntry> WebDbEntriesFromRecords(const VEXASNKeyRecordContainer& keys,
                                                     const VEXASNKeyPairRecordContainer& pairs,
                                                     const VEXASNCRLRecordContainer& crls,
                                                     const VEXBuffer& dbPassword,
                                                     const VEXBuffer& keyRingPassword);

// Finds the form of a long password that opens the key ring: the password
// cut to size - 1 characters, then to its first 8, then its first 32 (each
// tried only when the password is longer and size allows). The buffer holds
// the form last tried; the last read's code is returned (66 null buffer).
int WebDbTryPassword(const char* path, const char* password, char* buffer, size_t size);

// A new native database at dbPath from the key ring. Keys are always
// re-encrypted under the current scheme with the database password; the
// first entry's key becomes the default key when it has one. A conversion
// that fails after the database was made removes its files; a database that
// existed before is never touched (VEXKM_ERR_DATABASE_ALREADY_EXISTS).
//   66 a null argument or an empty database password; VEXKM_ERR_EXPORT_TYPE
//   for a PKCS#12 name (".p12", ".pfx").
int KMCMS_Kyr2Kdb(const char* keyRingPath, const char* keyRingPassword, const char* dbPath,
                  const char* dbPassword);
// The key ring at keyRingPath from the database's records (opened
// read-only); the default key is the file's first key entry. A null
// key-ring password is the empty one, which cannot protect a private key
// (66 when the database holds one). The writer's codes (128: nothing to
// write, the file is still complete).
int KMCMS_Kdb2Kyr(const char* dbPath, const char* dbPassword, const char* keyRingPath,
                  const char* keyRingPassword);

// The exported front ends. VEXKM_Kyr2Kdb: 66 for any null pointer; a
// key-ring password of up to 8 characters is used as given, a longer one
// in the form WebDbTryPassword finds (its code when none opens the file);
// the copy is wiped afterwards. VEXKM_Kdb2Kyr: 66 for a null password; the
// key-ring password cut to 128 characters; a database password longer than
// 128 characters that fails is tried once more cut to 128.
int KMCMS_Kyr2KdbTryPasswords(const char* keyRingPath, const char* keyRingPassword, const char* dbPath,
                              const char* dbPassword);
int KMCMS_Kdb2KyrCutPasswords(const char* dbPath, const char* dbPassword, const char* keyRingPath,
                              const char* keyRingPassword);
