// Key records (certificate, optionally with its encrypted private key),
// key-pair records (a request with its key) and CRL records moving into and
// out of an open native key database, and their re-encryption under another
// password. The key-ring conversion is their main user: it holds a whole
// file's records in containers and hands them over here.
//
// The single-record functions throw (companion exceptions, vexkm::CodeError)
// and leave catching to the KMCMS_* entry that called them; the container
// functions are such entries and return codes.
#pragma once
#include <cstdint>
#include <memory>

#include "vexasnkeydb.h"
#include "vexbuffer.h"
#include "vexdbrecord.h"
#include "vexkm.h"

class VEXKM_DBEntry;
class VEXASNValidity;

// ------------------------------------------------ stored form of records
// The engine's record of each kind, with the index values every store
// answers look-ups by (those of vexp12items, so that a native database and
// a PKCS#12 one find the same items; a CRL: its issuer as subject and the
// SHA-1 of its to-be-signed part). A key record with its private key is a
// key-and-certificate item, one without a certificate item; the default flag
// counts only with a private key.
VEXDBRecord KMCMS_DBRecordFromKeyRecord(const VEXASNKeyRecord& record);
VEXDBRecord KMCMS_DBRecordFromKeyPairRecord(const VEXASNKeyPairRecord& record);
VEXDBRecord KMCMS_DBRecordFromCRLRecord(const VEXASNCRLRecord& record);
// The other way; null for a stored record of another kind (a bare key).
std::unique_ptr<VEXASNKeyRecord> KMCMS_KeyRecordFromDBRecord(const VEXDBRecord& row);
std::unique_ptr<VEXASNKeyPairRecord> KMCMS_KeyPairRecordFromDBRecord(const VEXDBRecord& row);
std::unique_ptr<VEXASNCRLRecord> KMCMS_CRLRecordFromDBRecord(const VEXDBRecord& row);

// ------------------------------------------------ validation and insertion
// Validates the record's certificate with the entry's validation manager;
// the container's certificates are offered as further chain certificates
// (never as anchors). A refusal raises the validator's VEXVALException.
void KMCMS_ValidateKeyRecord(VEXKM_DBEntry& entry, const VEXASNKeyRecord& record,
                             const VEXASNKeyRecordContainer& container);
// Checks that a key-pair record holds a pair: its request's signature
// verifies with the request's public key, and its private key (decrypted
// with password) is the private half of that public key. A mismatch throws
// vexkm::CodeError VEXKM_ERR_VALIDATION_KEY_PAIR; a wrong password the
// decryption's error. The clear key never outlives the call.
void KMCMS_ValidateKeyPairRecord(const VEXASNKeyPairRecord& record, const VEXBuffer& password);

// Each inserts one record (validating first when asked) and raises the
// engine's errors (a label in use, a duplicate certificate, ...).
void KMCMS_InsertKeyPairRecord(VEXKM_DBEntry& entry, const VEXASNKeyPairRecord& record,
                               bool validate, const VEXBuffer& password);
void KMCMS_InsertKeyRecord(VEXKM_DBEntry& entry, const VEXASNKeyRecord& record, bool validate);

// Inserts every record of the container into the native database of the
// handle, each exactly once, all in one transaction: a failure (a record
// that does not validate, a label in use, ...) leaves the database as it
// was. With validate set each record's certificate is validated first,
// offered the container's certificates as chain, and the issuers of its
// chain found in the container go in before it when the database lacks
// them. Records go in from the last to the first.
//
// Default key: only records that carry a private key and the default flag
// count. None: the database's default stays what it was. Otherwise the new
// default is the flagged record nearest the start of the container, unless
// the database already had a default and preferNewDefault is 0, in which
// case the old default stays. The database ends with at most one default.
//   0; VEXKM_ERR_INVALID_DB_HANDLE not a native database; the validator's
//   and the engine's codes.
int KMCMS_InsertKeyRecords(VEXKM_DB_HANDLE handle, const VEXASNKeyRecordContainer& container,
                           unsigned char validate, int unused, unsigned char preferNewDefault);
// In container order, in one transaction. With a password each record is
// first checked with KMCMS_ValidateKeyPairRecord; null checks nothing.
int KMCMS_InsertKeyPairRecords(VEXKM_DB_HANDLE handle, const VEXASNKeyPairRecordContainer& container,
                               const VEXBuffer* password);
int KMCMS_InsertCRLRecords(VEXKM_DB_HANDLE handle, const VEXASNCRLRecordContainer& container);

// notBefore <= now <= notAfter (both inclusive).
bool KMCMS_Within(const VEXASNValidity& period);
// The outer period covers the inner one (equal bounds included).
bool KMCMS_Within(const VEXASNValidity& inner, const VEXASNValidity& outer);
// Deep copy through the DER encoding; ASN.1 exceptions pass on.
void KMCMS_CopyObject(const VEXASNObject& source, VEXASNObject& target);

// ------------------------------------------------ membership and certificate
// Whether an element of the container has the same DER as record (or
// certificate): the key-ring conversion adds each record and chain
// certificate once. A null element never matches.
bool KMCMS_IsMemberKeyRec(const VEXASNKeyRecordContainer& container, const VEXASNKeyRecord& record);
bool KMCMS_IsMemberCert(const VEXASNCertificateContainer& container,
                        const VEXASNx509Certificate& certificate);
// The DER of the record's certificate in a new block (free with
// VEXKM_Free) in *data, its length in *length; written only on success.
//   0; VEXKM_ERR_NULL_PARAMETER null data or length;
//   VEXKM_ERR_KEYREC_CERTIFICATE_NULL a record without certificate (a key
//   pair); VEXKM_ERR_MEMORY_ALLOCATE.
int KMCMS_ExtractDERCertFromKeyRec(unsigned char** data, uint32_t* length, const VEXASNKeyRecord& record);

// ------------------------------------------------ password re-encryption
// Appends to result a copy of every record, in order; when the passwords
// differ, each private key is decrypted with oldPassword and encrypted
// again under newPassword with the current scheme (that of keystore kind 7,
// scheme 79). All or nothing: result is left as it was when any key fails
// (a wrong old password, damaged key data), and the caller's records are
// never changed. The clear keys and the password buffers are wiped.
// A null or empty newPassword throws vexkm::CodeError VEXKM_ERR_NULL_PARAMETER
// (a private key is never encrypted under no password), as does a null
// oldPassword. evenWhenEqual re-encrypts equal passwords too, so that keys
// stored under an older scheme come out under the current one.
void KMCMS_UpdateKeysWithPasswd(VEXASNKeyRecordContainer& result,
                                const VEXASNKeyRecordContainer& records, const char* oldPassword,
                                const char* newPassword, bool evenWhenEqual = false);
void KMCMS_UpdateKeypairsWithPasswd(VEXASNKeyPairRecordContainer& result,
                                    const VEXASNKeyPairRecordContainer& records,
                                    const char* oldPassword, const char* newPassword,
                                    bool evenWhenEqual = false);
// The re-encryption of one EncryptedPrivateKeyInfo DER under the current
// scheme (throws like the above).
VEXBuffer KMCMS_ReEncryptPrivateKey(const VEXBuffer& encryptedPrivateKeyInfo,
                                    const VEXBuffer& oldPassword, const VEXBuffer& newPassword);
