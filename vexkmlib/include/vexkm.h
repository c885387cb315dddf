/*
 * vexkm.h - the public interface of libvexkm, the key-management library.
 *
 * Plain C (C99 and C++). Every function returns an int error code (VEXKM_OK,
 * 0, on success) unless stated otherwise; VEXKM_strerror() names a code.
 * Records and lists the library returns are owned by the caller and released
 * with the matching VEXKM_Free* function.
 */
#ifndef VEXKM_H
#define VEXKM_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define VEXKM_EXPORT __attribute__((visibility("default")))
#else
#define VEXKM_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- codes */
#define VEXKM_OK 0
#define VEXKM_ERR_UNKNOWN 1
#define VEXKM_ERR_ASN 2
#define VEXKM_ERR_ASN_INITIALIZATION 3
#define VEXKM_ERR_ASN_PARAMETER 4
#define VEXKM_ERR_DATABASE 5
#define VEXKM_ERR_DATABASE_OPEN 6
#define VEXKM_ERR_DATABASE_RE_OPEN 7
#define VEXKM_ERR_DATABASE_CREATE 8
#define VEXKM_ERR_DATABASE_ALREADY_EXISTS 9
#define VEXKM_ERR_DATABASE_DELETE 10
#define VEXKM_ERR_DATABASE_NOT_OPENED 11
#define VEXKM_ERR_DATABASE_READ 12
#define VEXKM_ERR_DATABASE_WRITE 13
#define VEXKM_ERR_DATABASE_VALIDATION 14
#define VEXKM_ERR_DATABASE_INVALID_VERSION 15
#define VEXKM_ERR_DATABASE_INVALID_PASSWORD 16
#define VEXKM_ERR_DATABASE_INVALID_FILE_TYPE 17
#define VEXKM_ERR_DATABASE_CORRUPTION 18
#define VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION 19
#define VEXKM_ERR_DATABASE_KEY_INTEGRITY 20
#define VEXKM_ERR_DATABASE_DUPLICATE_KEY 21
#define VEXKM_ERR_DATABASE_DUPLICATE_KEY_RECORD_ID 22
#define VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL 23
#define VEXKM_ERR_DATABASE_DUPLICATE_KEY_SIGNATURE 24
#define VEXKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CERTIFICATE 25
#define VEXKM_ERR_DATABASE_DUPLICATE_KEY_ISSUER_AND_SERIAL_NUMBER 26
#define VEXKM_ERR_DATABASE_DUPLICATE_KEY_SUBJECT_PUBLIC_KEY_INFO 27
#define VEXKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CRL 28
#define VEXKM_ERR_DATABASE_DUPLICATE_LABEL 29
#define VEXKM_ERR_DATABASE_PASSWORD_ENCRYPTION 30
#define VEXKM_ERR_DATABASE_LDAP 31
#define VEXKM_ERR_CRYPTO 32
#define VEXKM_ERR_CRYPTO_ENGINE 33
#define VEXKM_ERR_CRYPTO_ALGORITHM 34
#define VEXKM_ERR_CRYPTO_SIGN 35
#define VEXKM_ERR_CRYPTO_VERIFY 36
#define VEXKM_ERR_CRYPTO_DIGEST 37
#define VEXKM_ERR_CRYPTO_PARAMETER 38
#define VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM 39
#define VEXKM_ERR_CRYPTO_INPUT_GREATER_THAN_MODULUS 40
#define VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE 41
#define VEXKM_ERR_VALIDATION 42
#define VEXKM_ERR_VALIDATION_KEY 43
#define VEXKM_ERR_VALIDATION_DUPLICATE_EXTENSIONS 44
#define VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION 45
#define VEXKM_ERR_VALIDATION_KEY_EXTENSIONS_REQUIRED 46
#define VEXKM_ERR_VALIDATION_KEY_VALIDITY 47
#define VEXKM_ERR_VALIDATION_KEY_VALIDITY_PERIOD 48
#define VEXKM_ERR_VALIDATION_KEY_VALIDITY_PRIVATE_KEY_USAGE 49
#define VEXKM_ERR_VALIDATION_KEY_ISSUER_NOT_FOUND 50
#define VEXKM_ERR_VALIDATION_KEY_MISSING_REQUIRED_EXTENSIONS 51
#define VEXKM_ERR_VALIDATION_KEY_BASIC_CONSTRAINTS 52
#define VEXKM_ERR_VALIDATION_KEY_SIGNATURE 53
#define VEXKM_ERR_VALIDATION_KEY_ROOT_KEY_NOT_TRUSTED 54
#define VEXKM_ERR_VALIDATION_KEY_IS_REVOKED 55
#define VEXKM_ERR_VALIDATION_KEY_AUTHORITY_KEY_IDENTIFIER 56
#define VEXKM_ERR_VALIDATION_KEY_PRIVATE_KEY_USAGE_PERIOD 57
#define VEXKM_ERR_VALIDATION_SUBJECT_ALTERNATIVE_NAME 58
#define VEXKM_ERR_VALIDATION_ISSUER_ALTERNATIVE_NAME 59
#define VEXKM_ERR_VALIDATION_KEY_USAGE 60
#define VEXKM_ERR_VALIDATION_KEY_UNKNOWN_CRITICAL_EXTENSION 61
#define VEXKM_ERR_VALIDATION_KEY_PAIR 62
#define VEXKM_ERR_VALIDATION_CRL 63
#define VEXKM_ERR_MUTEX 64
#define VEXKM_ERR_PARAMETER 65
#define VEXKM_ERR_NULL_PARAMETER 66
#define VEXKM_ERR_NUMBER_SIZE 67
#define VEXKM_ERR_OLD_PASSWORD 68
#define VEXKM_ERR_NEW_PASSWORD 69
#define VEXKM_ERR_PASSWORD_EXPIRATION_TIME 70
#define VEXKM_ERR_THREAD 71
#define VEXKM_ERR_THREAD_CREATE 72
#define VEXKM_ERR_THREAD_WAIT_FOR_EXIT 73
#define VEXKM_ERR_IO 74
#define VEXKM_ERR_LOAD 75
#define VEXKM_ERR_PKCS11 76
#define VEXKM_ERR_NOT_INITIALIZED 77
#define VEXKM_ERR_DB_TABLE_CORRUPTED 78
#define VEXKM_ERR_MEMORY_ALLOCATE 79
#define VEXKM_ERR_UNSUPPORTED_OPTION 80
#define VEXKM_ERR_GET_TIME 81
#define VEXKM_ERR_CREATE_MUTEX 82
#define VEXKM_ERR_CMDCAT_OPEN 83
#define VEXKM_ERR_ERRCAT_OPEN 84
#define VEXKM_ERR_FILENAME_NULL 85
#define VEXKM_ERR_FILE_OPEN 86
#define VEXKM_ERR_FILE_OPEN_TO_READ 87
#define VEXKM_ERR_FILE_OPEN_TO_WRITE 88
#define VEXKM_ERR_FILE_OPEN_NOT_EXIST 89
#define VEXKM_ERR_FILE_OPEN_NOT_ALLOWED 90
#define VEXKM_ERR_FILE_WRITE 91
#define VEXKM_ERR_FILE_REMOVE 92
#define VEXKM_ERR_BASE64_INVALID_DATA 93
#define VEXKM_ERR_BASE64_INVALID_MSGTYPE 94
#define VEXKM_ERR_BASE64_ENCODING 95
#define VEXKM_ERR_BASE64_DECODING 96
#define VEXKM_ERR_DN_TAG_NULL 97
#define VEXKM_ERR_DN_CN_NULL 98
#define VEXKM_ERR_DN_C_NULL 99
#define VEXKM_ERR_INVALID_DB_HANDLE 100
#define VEXKM_ERR_KEYDB_NOT_EXIST 101
#define VEXKM_ERR_KEYPAIRDB_NOT_EXIST 102
#define VEXKM_ERR_PWDFILE_NOT_EXIST 103
#define VEXKM_ERR_PASSWORD_CHANGE_MATCH 104
#define VEXKM_ERR_KEYDB_NULL 105
#define VEXKM_ERR_REQKEYDB_NULL 106
#define VEXKM_ERR_KEYDB_TRUSTCA_NULL 107
#define VEXKM_ERR_REQKEY_FOR_CERT_NULL 108
#define VEXKM_ERR_KEYDB_PRIVATE_KEY_NULL 109
#define VEXKM_ERR_KEYDB_DEFAULT_KEY_NULL 110
#define VEXKM_ERR_KEYREC_PRIVATE_KEY_NULL 111
#define VEXKM_ERR_KEYREC_CERTIFICATE_NULL 112
#define VEXKM_ERR_CRLS_NULL 113
#define VEXKM_ERR_INVALID_KEYDB_NAME 114
#define VEXKM_ERR_UNDEFINED_KEY_TYPE 115
#define VEXKM_ERR_INVALID_DN_INPUT 116
#define VEXKM_ERR_KEY_GET_BY_LABEL 117
#define VEXKM_ERR_LABEL_LIST_CORRUPT 118
#define VEXKM_ERR_INVALID_PKCS12_DATA 119
#define VEXKM_ERR_PKCS12_PWD_CORRUPTION 120
#define VEXKM_ERR_EXPORT_TYPE 121
#define VEXKM_ERR_PBE_ALG_UNSUPPORT 122
#define VEXKM_ERR_KYR2KDB 123
#define VEXKM_ERR_KDB2KYR 124
#define VEXKM_ERR_ISSUING_CERTIFICATE 125
#define VEXKM_ERR_FIND_ISSUER_CHAIN 126
#define VEXKM_ERR_WEBDB_DATA_BAD_FORMAT 127
#define VEXKM_ERR_WEBDB_NOTHING_TO_WRITE 128
#define VEXKM_ERR_EXPIRE_DAYS_TOO_LARGE 129
#define VEXKM_ERR_PWD_TOO_SHORT 130
#define VEXKM_ERR_PWD_NO_NUMBER 131
#define VEXKM_ERR_PWD_NO_CONTROL_KEY 132
#define VEXKM_ERR_SIGNATURE_ALGORITHM 133
#define VEXKM_ERR_INVALID_DATABASE_TYPE 134
#define VEXKM_ERR_SECONDARY_KEYDB_TO_OTHER 135
#define VEXKM_ERR_NO_SECONDARY_KEYDB 136
#define VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST 137
#define VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_PASSWORD_REQUIRED 138
#define VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_PASSWORD_NOT_REQUIRED 139
#define VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED 140
#define VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_NOT_SUPPORT 141
#define VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED 142
#define VEXKM_ERR_LDAP_USER_NOT_FOUND 143
#define VEXKM_ERR_LDAP_INVALID_PASSWORD 144
#define VEXKM_ERR_LDAP_QUERY_ENTRY_FAILED 145
#define VEXKM_ERR_INVALID_CERT_CHAIN 146
#define VEXKM_ERR_CERT_ROOT_NOT_TRUSTED 147
#define VEXKM_ERR_CERT_REVOKED 148
#define VEXKM_ERR_CRYPTOGRAPHIC_OBJECT_FUNCTION_FAILED 149
#define VEXKM_ERR_NO_AVAILABLE_CRL_DATASOURCE 150
#define VEXKM_ERR_NO_TOKEN_PRESENT 151
#define VEXKM_ERR_FIPS_NOT_SUPPORTED 152
#define VEXKM_ERR_FIPS_CONFLICT_SETTING 153
#define VEXKM_ERR_PASSWORD_STRENGTH_FAILED 154
/* A native database stayed locked by another handle or process: at open
 * past the retry (see VEXKM_OpenKeyDbMode2); on an open handle past a wait of
 * up to 5 s for the other's commit or write transaction (nothing changed). */
#define VEXKM_ERR_DATABASE_BUSY 155
#define VEXKM_ERR_PATHLENGTH_WITH_NONCA 156
#define VEXKM_ERR_UNRECOGNIZED_DISTRIBUTION_POINT 157
#define VEXKM_ERR_NAME_CHAINING_FAILED 158
#define VEXKM_ERR_CERT_NOT_IN_CHAIN 159
#define VEXKM_ERR_VER_EXCLUDES_CRIT_EXTNS 160
#define VEXKM_ERR_MISSING_ISSUING_DIST_POINT_NAME 161
#define VEXKM_ERR_DIST_PTS_DONT_MATCH 162
#define VEXKM_ERR_NULL_CA_SUBJECT 163
#define VEXKM_ERR_NAMES_DONT_CHAIN 164
#define VEXKM_ERR_MISSING_SUBJECTALTNAME 165
#define VEXKM_ERR_UNIQUEID_MISMATCH 166
#define VEXKM_ERR_NAME_NOT_PERMITTED 167
#define VEXKM_ERR_NAME_EXCLUDED 168
#define VEXKM_ERR_NAME_CONSTRAINTS_NOT_CRITICAL 169
#define VEXKM_ERR_NAME_CONSTRAINTS_MIN_NOT_ZERO 170
#define VEXKM_ERR_NAME_CONSTRAINTS_MAX_PRESENT 171
#define VEXKM_ERR_UNSUPPORTED_NAME_CONSTRAINT 172
#define VEXKM_ERR_EMPTY_POLICY_CONSTRAINTS 173
#define VEXKM_ERR_BAD_CERT_POLICIES 174
#define VEXKM_ERR_CERT_POLICIES_NOT_ACCEPTABLE 175
#define VEXKM_ERR_BAD_ACCEPTABLE_POLICIES 176
#define VEXKM_ERR_POLICY_MAPPINGS_CRITICAL 177
#define VEXKM_ERR_INVALID_CERT_DATE 178

/* -------------------------------------------------------------- handles */
/* Opaque, pointer-sized names of an open database and of its certificate
 * validation context. A value is never reused within a process. */
typedef uintptr_t VEXKM_DB_HANDLE;
typedef uintptr_t VEXKM_CERTVAL_HANDLE;

/* ------------------------------------------------- lifecycle and trace */
/* VEXKM_Init once before other work (later calls return 0 at once);
 * VEXKM_CleanAll closes every database still open and releases the numbered
 * mutexes. VEXKM_strerror never returns null ("?" for an unknown code).
 * VEXKM_StartTrace(tag, file, levelFlags, componentFlags): levelFlags 3 (or 0)
 * with componentFlags 0 traces everything to file, or to the file named by
 * the environment variable VEXKM_TRACE_FILE when file is null; otherwise
 * levelFlags value 1 gives entry records, 2 exit records, and componentFlags
 * 0x1000 selects this library. 0 when the trace is on, 1 when it could not be
 * switched on. */
VEXKM_EXPORT int VEXKM_Init(void);
VEXKM_EXPORT void VEXKM_CleanAll(void);
VEXKM_EXPORT const char* VEXKM_strerror(int code);
VEXKM_EXPORT int VEXKM_StartTrace(const char* tag, const char* fileName, int levelFlags,
                                  int componentFlags);
VEXKM_EXPORT void VEXKM_StopTrace(void);

/* ------------------------------------------- records and lists */
/* Records the library returns own every string, buffer, nested record and
 * list they point to; release the whole tree with one call of the outermost
 * record's VEXKM_Free* function. A buffer is a pointer and its byte count;
 * an absent buffer is null and 0. Flags are 0 or 1. Lists are chains of
 * {item, next} nodes ending in a null next. */

struct VEXKM_CertExtItemList;
struct VEXKM_CertItemList;

/* A distinguished name. orgUnitName and domainComponent may hold several
 * values separated by commas. On input a non-empty dnString is used instead
 * of the nine attribute fields. reserved is never filled or read.
 * On output (a name read from a certificate or request) each attribute field
 * holds every value of its type joined as they are: ", " between values of
 * different RDNs, " + " between values of one multi-valued RDN, no escaping.
 * A value that itself holds ", " or " + " therefore cannot be told from two
 * values there; dnString (RFC 2253, escaped) is the exact form. Values that
 * are not UTF8, Printable, Teletex or IA5 strings show as the hex of their
 * DER. */
typedef struct VEXKM_DNItem {
  char* commonName;
  char* orgUnitName;
  char* orgName;
  char* localityName;
  char* stateName;
  char* postalCode;
  char* countryName;
  char* emailAddress;
  char* domainComponent;
  char* reserved;
  char* dnString;
  unsigned char* der;
  uint32_t derLength;
} VEXKM_DNItem;

/* The extensions of a certificate. present[i] and critical[i] describe, by
 * position: 0 authority key identifier, 1 basic constraints, 2 certificate
 * policies, 3 CRL number, 4 issuer alternative name, 5 key usage, 6 private
 * key usage period, 7 subject alternative name; 8 to 19 stay 0. */
typedef struct VEXKM_CertExtensions {
  unsigned char* der;
  uint32_t derLength;
  int32_t count;
  unsigned char present[20];
  unsigned char critical[20];
  struct VEXKM_CertExtItemList* extList;
} VEXKM_CertExtensions;

/* One extension: its DER, the contents of extnValue, the OID as dotted text
 * and its name. */
typedef struct VEXKM_CertExtItem {
  unsigned char* der;
  uint32_t derLength;
  unsigned char* value;
  uint32_t valueLength;
  char* oid;
  char* name;
  unsigned char critical;
} VEXKM_CertExtItem;

typedef struct VEXKM_CertExtItemList {
  VEXKM_CertExtItem* extItem;
  struct VEXKM_CertExtItemList* next;
} VEXKM_CertExtItemList;

/* One X.509 certificate. version is 1, 2 or 3; notBefore and notAfter are
 * seconds since 1970-01-01 UTC; extensions is set only when hasExtensions. */
typedef struct VEXKM_CertItem {
  unsigned char* der;
  uint32_t derLength;
  int32_t version;
  uint32_t keySize;
  char* serialNumber;
  VEXKM_DNItem* issuer;
  VEXKM_DNItem* subject;
  int64_t notBefore;
  int64_t notAfter;
  unsigned char* signature;
  uint32_t signatureLength;
  unsigned char* sigAlgDer;
  uint32_t sigAlgDerLength;
  char* sigAlgOid;
  char* sigAlgName;
  int32_t hasIssuerUniqueId;
  int32_t hasSubjectUniqueId;
  int32_t hasExtensions;
  unsigned char* publicKeyInfo;
  uint32_t publicKeyInfoLength;
  VEXKM_CertExtensions* extensions;
} VEXKM_CertItem;

typedef struct VEXKM_CertItemList {
  VEXKM_CertItem* certItem;
  struct VEXKM_CertItemList* next;
} VEXKM_CertItemList;

/* A PKCS#8 EncryptedPrivateKeyInfo. */
typedef struct VEXKM_EPKIItem {
  unsigned char* der;
  uint32_t derLength;
  unsigned char* algorithmDer;
  uint32_t algorithmDerLength;
  unsigned char* algorithmParams;
  uint32_t algorithmParamsLength;
  char* algorithmOid;
  char* algorithmName;
} VEXKM_EPKIItem;

/* A PKCS#8 PrivateKeyInfo in the clear (format 1). */
typedef struct VEXKM_PrivKeyInfoItem {
  unsigned char* der;
  uint32_t derLength;
  int32_t format;
  int32_t version;
  uint32_t keySize;
  unsigned char* algorithmDer;
  uint32_t algorithmDerLength;
  char* algorithmOid;
  char* algorithmName;
  unsigned char* privateKey;
  uint32_t privateKeyLength;
  unsigned char* reservedBuffer;
  uint32_t reservedBufferLength;
  int32_t reserved;
} VEXKM_PrivKeyInfoItem;

/* One entry of a key database: a key with its certificate, a certificate
 * alone, or a CRL. certList holds one node with the certificate.
 * hasPrivateKey is 1 only when the entry really holds a private key; epkiItem
 * then carries it, except for a key kept on a token, which never leaves it
 * (epkiItem null). keySize is 0 for a key without certificate (its key stays
 * encrypted) and for a CRL. */
typedef struct VEXKM_KeyItem {
  int32_t version;
  char* label;
  uint32_t keySize;
  int32_t hasPrivateKey;
  int32_t hasCert;
  int32_t isCrl;
  int32_t isTrusted;
  int32_t isDefault;
  VEXKM_EPKIItem* epkiItem;
  unsigned char* crlDer;
  uint32_t crlDerLength;
  struct VEXKM_CertItemList* certList;
} VEXKM_KeyItem;

typedef struct VEXKM_KeyItemList {
  VEXKM_KeyItem* keyItem;
  struct VEXKM_KeyItemList* next;
} VEXKM_KeyItemList;

/* A PKCS#10 CertificationRequestInfo. */
typedef struct VEXKM_CertReqInfoItem {
  unsigned char* der;
  uint32_t derLength;
  uint32_t keySize;
  VEXKM_DNItem* subject;
  unsigned char* publicKeyInfo;
  uint32_t publicKeyInfoLength;
  unsigned char* attributes;
  uint32_t attributesLength;
} VEXKM_CertReqInfoItem;

/* A PKCS#10 CertificationRequest. */
typedef struct VEXKM_CertReqItem {
  unsigned char* der;
  uint32_t derLength;
  unsigned char* signature;
  uint32_t signatureLength;
  unsigned char* sigAlgDer;
  uint32_t sigAlgDerLength;
  char* sigAlgOid;
  char* sigAlgName;
  VEXKM_CertReqInfoItem* reqInfo;
} VEXKM_CertReqItem;

/* A certificate request with its key pair. */
typedef struct VEXKM_ReqKeyItem {
  int32_t version;
  char* label;
  uint32_t keySize;
  int32_t reserved;
  VEXKM_CertReqItem* certReqItem;
  VEXKM_EPKIItem* epkiItem;
  unsigned char* reservedBuffer;
  uint32_t reservedBufferLength;
} VEXKM_ReqKeyItem;

typedef struct VEXKM_ReqKeyItemList {
  VEXKM_ReqKeyItem* reqKeyItem;
  struct VEXKM_ReqKeyItemList* next;
} VEXKM_ReqKeyItemList;

/* Extensions a caller asks for in a new request or certificate: seven text
 * lists (null or "" for none) and ready-made DER. caFlag "true" or "false"
 * adds basicConstraints; the three subjectAltName lists and the key-usage,
 * extended-key-usage and policy lists hold entries separated by ", " (a
 * comma and a blank): key-usage names such as "digitalSignature", key
 * purposes by name ("serverAuth") or dotted OID, policies "any" or dotted
 * OIDs. extensionsDer, when not null with a
 * non-zero length, is the DER of an Extensions SEQUENCE put in first; an
 * extension given twice is refused. reserved is never read. */
typedef struct VEXKM_ExtensionRecord {
  const char* caFlag;
  const char* emailList;
  const char* ipList;
  const char* dnsList;
  const char* keyUsageList;
  const char* extKeyUsageList;
  const char* policyList;
  uint32_t reserved;
  const unsigned char* extensionsDer;
  uint32_t extensionsDerLength;
} VEXKM_ExtensionRecord;

/* A list of labels: one node per label, the last node's next is null. */
typedef struct VEXKM_LabelList {
  char* label;
  struct VEXKM_LabelList* next;
} VEXKM_LabelList;

/* Init functions clear *item (every field zero); nothing happens when item
 * or *item is null. They allocate nothing. */
VEXKM_EXPORT void VEXKM_InitDNItem(VEXKM_DNItem** item);
VEXKM_EXPORT void VEXKM_InitCertItem(VEXKM_CertItem** item);
VEXKM_EXPORT void VEXKM_InitPrivKeyInfoItem(VEXKM_PrivKeyInfoItem** item);
VEXKM_EXPORT void VEXKM_InitEPKIItem(VEXKM_EPKIItem** item);
VEXKM_EXPORT void VEXKM_InitKeyItem(VEXKM_KeyItem** item);
VEXKM_EXPORT void VEXKM_InitReqKeyItem(VEXKM_ReqKeyItem** item);

/* Free functions release the record (or list) and everything it owns; null
 * is accepted. Buffers are overwritten with zeros before they are released.
 * Records must come from the library's allocator (VEXKM_Malloc,
 * VEXKM_Calloc, malloc). */
VEXKM_EXPORT void VEXKM_FreeDNItem(VEXKM_DNItem* item);
VEXKM_EXPORT void VEXKM_FreeCertItem(VEXKM_CertItem* item);
VEXKM_EXPORT void VEXKM_FreeCertItemList(VEXKM_CertItemList* list);
VEXKM_EXPORT void VEXKM_FreeCertReqInfoItem(VEXKM_CertReqInfoItem* item);
VEXKM_EXPORT void VEXKM_FreeCertReqItem(VEXKM_CertReqItem* item);
VEXKM_EXPORT void VEXKM_FreePrivKeyInfoItem(VEXKM_PrivKeyInfoItem* item);
VEXKM_EXPORT void VEXKM_FreeEPKIItem(VEXKM_EPKIItem* item);
VEXKM_EXPORT void VEXKM_FreeKeyItem(VEXKM_KeyItem* item);
VEXKM_EXPORT void VEXKM_FreeKeyItemList(VEXKM_KeyItemList* list);
VEXKM_EXPORT void VEXKM_FreeReqKeyItem(VEXKM_ReqKeyItem* item);
VEXKM_EXPORT void VEXKM_FreeReqKeyItemList(VEXKM_ReqKeyItemList* list);
VEXKM_EXPORT void VEXKM_FreeLabelList(VEXKM_LabelList* list);
/* (end of records and lists) */

/* ------------------------------------------ memory and strings */
/* The library's allocator is the process heap (malloc and free): memory from
 * these functions may be released with free() and the other way round. */
VEXKM_EXPORT void* VEXKM_Malloc(size_t size);
VEXKM_EXPORT void* VEXKM_Calloc(size_t count, size_t size);
VEXKM_EXPORT void* VEXKM_Realloc(void* ptr, size_t size);
VEXKM_EXPORT void VEXKM_Free(void* ptr);
/* Null for a null string. */
VEXKM_EXPORT char* VEXKM_Strdup(const char* s);
/* Convert length bytes of text in place from the host code page to the
 * network code page (A2E) and back (E2A). The text ends at its first zero
 * byte. Both leave text unchanged on hosts whose code page is the network
 * one. */
VEXKM_EXPORT void VEXKM_A2E(char* buffer, int length);
VEXKM_EXPORT void VEXKM_E2A(char* buffer, int length);
/* (end of memory and strings) */

/* -------------------------------------------- numbered mutexes */
/* Ten process-wide locks named 1 to 10. VEXKM_CreateMutexSem gives out the
 * next number with its mutex (0 once all ten are given out; numbers are never
 * reused). VEXKM_CreateMutex (re)creates number n: 0, or
 * VEXKM_ERR_CREATE_MUTEX for n outside 1..10. Request and release lock and
 * unlock number n; on an unknown number they do nothing. The lock is not
 * recursive. VEXKM_FreeMutexTable releases every mutex (VEXKM_CleanAll calls
 * it); a mutex still held stays valid until it is released. */
VEXKM_EXPORT int VEXKM_InitMutexTable(void);
VEXKM_EXPORT int VEXKM_CreateMutexSem(void);
VEXKM_EXPORT int VEXKM_CreateMutex(int mutexNum);
VEXKM_EXPORT void VEXKM_RequestMutex(int mutexNum);
VEXKM_EXPORT void VEXKM_ReleaseMutex(int mutexNum);
VEXKM_EXPORT void VEXKM_FreeMutexTable(void);
/* (end of numbered mutexes) */

/* - crypto provider, FIPS, passwords, random data, private keys */
/* The caller's choice of crypto provider (VEXKM_SetCryptoInfo). */
typedef struct VEXKM_CryptoInfo {
  unsigned char fips;     /* 1: FIPS mode; any other value: not FIPS */
  unsigned char provider; /* VEXKM_CRYPTO_PROVIDER_* */
} VEXKM_CryptoInfo;
#define VEXKM_CRYPTO_PROVIDER_SOFTWARE 0
#define VEXKM_CRYPTO_PROVIDER_BSAFE 1
#define VEXKM_CRYPTO_PROVIDER_OXA 2

/* Key algorithms of the key-size questions. */
typedef int VEXKM_CryptoAlgorithm;
#define VEXKM_CRYPTO_ALG_RSA 1
#define VEXKM_CRYPTO_ALG_DSA 2
#define VEXKM_CRYPTO_ALG_KRB 3
#define VEXKM_CRYPTO_ALG_EC 4
#define VEXKM_CRYPTO_ALG_DH 5
#define VEXKM_CRYPTO_ALG_AES 6
#define VEXKM_CRYPTO_ALG_TRIPLE_DES 7

/* Chooses the crypto provider; replaces the algorithm factory.
 * VEXKM_ERR_PARAMETER for a null record or an unknown provider,
 * VEXKM_ERR_FIPS_CONFLICT_SETTING for BSAFE in FIPS mode. */
VEXKM_EXPORT int VEXKM_SetCryptoInfo(const VEXKM_CryptoInfo* info);
/* Switches FIPS mode on (non-zero) or off (0); each direction takes effect at
 * most once per process. */
VEXKM_EXPORT int VEXKM_SetFIPSOn(unsigned char on);
/* Largest key size allowed for an algorithm: 0xFFFFFFFF (no limit) or 0. */
VEXKM_EXPORT uint32_t VEXKM_GetMaxCryptoKeySize(VEXKM_CryptoAlgorithm alg);
/* Key-recovery-block generation is never allowed: 0. */
VEXKM_EXPORT unsigned char VEXKM_IsKRBGenerationAllowed(VEXKM_CryptoAlgorithm alg);
/* Reads a password from the controlling terminal without echo (at most 256
 * characters). Null without a terminal or for an empty line; free the result
 * with VEXKM_Free. */
VEXKM_EXPORT char* VEXKM_GetPassword(const char* prompt);
/* 1 when the password is strong enough, else 0 (also for null). */
VEXKM_EXPORT unsigned char VEXKM_CheckPasswordStrength(const char* password);
/* Writes length random printable characters (32..126) and a zero byte into
 * out, which holds at least length + 1 bytes. */
VEXKM_EXPORT int VEXKM_GenerateRandomData(int length, char* out);
/* (end of crypto provider, FIPS, passwords, random data, private keys) */

/* ------------------------------ cryptographic tokens (PKCS#11) */
/* Database kinds: the kind the create functions take, the dbType of the
 * description records below and the answer of VEXKM_GetKeystoreType. */
#define VEXKM_DBTYPE_UNSPECIFIED (-1) /* create: a native key database */
#define VEXKM_DBTYPE_NONE (-1)        /* VEXKM_GetKeystoreType: no such database */
#define VEXKM_DBTYPE_DEFAULT 0        /* create: a native key database */
#define VEXKM_DBTYPE_NATIVE 1         /* a native key database */
#define VEXKM_DBTYPE_CRYPTO_TOKEN 2   /* a PKCS#11 token */
#define VEXKM_DBTYPE_WEBDB 3          /* a key-ring file */
#define VEXKM_DBTYPE_PKCS12 5         /* a PKCS#12 file or in-memory database */
#define VEXKM_DBTYPE_DEFAULT_FIPS 7   /* create: a native key database in FIPS form */
#define VEXKM_DBTYPE_NATIVE_FIPS 8    /* a native key database in FIPS form */
#define VEXKM_DBTYPE_PKCS12_FIPS 9    /* a PKCS#12 file in FIPS form */

/* Describes a key database or a token. For a token (dbType
 * VEXKM_DBTYPE_CRYPTO_TOKEN) moduleName is the path of the vendor's PKCS#11
 * module, loaded exactly as given, and tokenLabel the token's label;
 * otherwise fileName names the database file. */
typedef struct VEXKM_KeyDbInfo {
  int dbType;
  const char* fileName;
  const char* moduleName;
  const char* tokenLabel;
  unsigned char reserved[240]; /* not read */
} VEXKM_KeyDbInfo;

typedef struct VEXKM_OpenKeyDbInfo {
  VEXKM_KeyDbInfo keyDb;
  const char* password; /* database password or token PIN */
  /* "rw" or "ro". For database files it counts only while every byte of
   * reserved is zero; a token opened "ro" refuses writes in any case. */
  const char* openMode;
  unsigned char reserved[248];
} VEXKM_OpenKeyDbInfo;

typedef struct VEXKM_ChangeKeyDbPwdInfo {
  VEXKM_KeyDbInfo keyDb;
  const char* oldPassword;
  const char* newPassword;
  int expire; /* password expiry of a database file; not used for tokens */
} VEXKM_ChangeKeyDbPwdInfo;

/* The labels of every present token of the module (a token without a label
 * gives an empty label, one whose label cannot be read "! Token Error !").
 * VEXKM_ERR_NO_TOKEN_PRESENT with a null list when there is none. */
VEXKM_EXPORT int VEXKM_GetCryptoTokenLabelList(const char* moduleName,
                                               VEXKM_LabelList** labelList);
/* *required becomes 1 when the database or token asks for a password. A
 * key-ring file (kind 3) asks for one whenever it cannot be read without a
 * password, a damaged file included; a missing file gives 101. */
VEXKM_EXPORT int VEXKM_IsPasswordRequired(const VEXKM_KeyDbInfo* info, unsigned char* required);
/* Opens a database or token; a token needs a PIN (null:
 * VEXKM_ERR_NULL_PARAMETER). A token takes no open mode: "ro" opens it
 * read-only, any other text or null read-write. */
VEXKM_EXPORT int VEXKM_OpenKeyDbX2(const VEXKM_OpenKeyDbInfo* info, VEXKM_DB_HANDLE* handle);
/* Changes a database password or a token's user PIN. */
VEXKM_EXPORT int VEXKM_ChangeKeyDbPwdX2(const VEXKM_ChangeKeyDbPwdInfo* info);
/* (end of cryptographic tokens (PKCS#11)) */

/* ----------------------------------------------- key databases */
/* Database kinds of VEXKM_CreateNewKeyDbEx: VEXKM_DBTYPE_DEFAULT,
 * VEXKM_DBTYPE_NATIVE and VEXKM_DBTYPE_UNSPECIFIED a native key database;
 * VEXKM_DBTYPE_DEFAULT_FIPS and VEXKM_DBTYPE_NATIVE_FIPS native in FIPS form;
 * VEXKM_DBTYPE_PKCS12 a PKCS#12 file, VEXKM_DBTYPE_PKCS12_FIPS PKCS#12 in
 * FIPS form (a name ending in ".p12" or ".pfx" always asks for PKCS#12).
 * Other kinds: VEXKM_ERR_EXPORT_TYPE. A native database is the file given
 * (usually ".kdb") with its request database ".rdb", its CRL database ".crl"
 * and an optional password stash ".sth" beside it.
 *
 * Every create and open function sets *handle to 0 first and leaves it 0 on
 * failure; a null name or password gives VEXKM_ERR_NULL_PARAMETER before
 * anything is done. A creation that fails removes the files it made and never
 * touches files that were there before (a database that exists already gives
 * VEXKM_ERR_DATABASE_ALREADY_EXISTS, files unchanged). VEXKM_CreateNewKeyDb
 * and VEXKM_CreateNewKeyDbFIPS create a native database with the default
 * trusted CA certificates of set 1; expire (> 0) is the password's expiry,
 * seconds since 1970 (native databases only). A PKCS#12 file needs a
 * non-empty password (VEXKM_ERR_NULL_PARAMETER otherwise, nothing made).
 * VEXKM_ERR_NOT_INITIALIZED before VEXKM_Init. */
VEXKM_EXPORT int VEXKM_CreateNewKeyDb(const char* fileName, const char* password, int expire,
                                      VEXKM_DB_HANDLE* handle);
VEXKM_EXPORT int VEXKM_CreateNewKeyDbFIPS(const char* fileName, const char* password, int expire,
                                          VEXKM_DB_HANDLE* handle);
VEXKM_EXPORT int VEXKM_CreateNewKeyDbEx(const char* fileName, const char* password, int expire, int kind,
                                        unsigned char insertDefaultCAs, unsigned char fipsFile,
                                        VEXKM_DB_HANDLE* handle);
/* A key database held in memory only (PKCS#12 bytes kept by the library for
 * as long as the handle is open); kind VEXKM_DBTYPE_DEFAULT_FIPS,
 * VEXKM_DBTYPE_NATIVE_FIPS or VEXKM_DBTYPE_PKCS12_FIPS asks for the FIPS
 * form, any other kind the ordinary one. The password must not be empty
 * (VEXKM_ERR_NULL_PARAMETER). */
VEXKM_EXPORT int VEXKM_CreateNewKeyDbData(const char* password, unsigned char insertDefaultCAs,
                                          VEXKM_DB_HANDLE* handle);
VEXKM_EXPORT int VEXKM_CreateNewKeyDbDataType(const char* password, unsigned char insertDefaultCAs, int kind,
                                              VEXKM_DB_HANDLE* handle);

/* Opens a database file; mode "rw" (also for null) or "ro", anything else
 * VEXKM_ERR_PARAMETER. VEXKM_ERR_KEYDB_NOT_EXIST for a missing file,
 * VEXKM_ERR_DATABASE_INVALID_PASSWORD for a wrong password,
 * VEXKM_ERR_PASSWORD_EXPIRATION_TIME for an expired one,
 * VEXKM_ERR_DATABASE_BUSY when another process keeps the database busy (tried
 * twice, one second apart). A password longer than 128 characters that fails
 * is tried once more cut to its first 128 characters. VEXKM_OpenReqKeyDb2
 * opens the key database (".kdb") of a request database name. */
VEXKM_EXPORT int VEXKM_OpenKeyDbMode2(const char* fileName, const char* password, const char* mode,
                                      VEXKM_DB_HANDLE* handle);
VEXKM_EXPORT int VEXKM_OpenKeyDb2(const char* fileName, const char* password, VEXKM_DB_HANDLE* handle);
/* Opens a key database given as PKCS#12 bytes (copied; the caller's buffer
 * is not kept). VEXKM_ERR_NULL_PARAMETER for a null password or data,
 * VEXKM_ERR_DATABASE_OPEN when the bytes are not a key database. */
VEXKM_EXPORT int VEXKM_OpenKeyDbData2(const unsigned char* data, unsigned int length, const char* password,
                                      const char* mode, VEXKM_DB_HANDLE* handle);
VEXKM_EXPORT int VEXKM_OpenReqKeyDb2(const char* requestDbFileName, const char* password,
                                     VEXKM_DB_HANDLE* handle);
/* VEXKM_ERR_INVALID_DB_HANDLE for a null handle; 0 otherwise, also for a
 * handle already closed. */
VEXKM_EXPORT int VEXKM_CloseKeyDb(VEXKM_DB_HANDLE handle);
/* 1 when the path names an existing file, else 0 (not an error code). */
VEXKM_EXPORT int VEXKM_IsFilePresent(const char* path);
/* Attaches an open database behind another one: look-ups and label lists of
 * the primary then see both. Both stay open on their own handles. */
VEXKM_EXPORT int VEXKM_SetSecondaryKeyDb(VEXKM_DB_HANDLE primary, VEXKM_DB_HANDLE secondary);
VEXKM_EXPORT int VEXKM_UnsetSecondaryKeyDb(VEXKM_DB_HANDLE primary);

/* Changes the password (VEXKM_ERR_NULL_PARAMETER for null pointers,
 * VEXKM_ERR_NEW_PASSWORD for an empty new password); expire is stored as the
 * new expiry (also 0 or negative). When the database has a readable stash,
 * the stash is renewed with the new password; if that fails the result is
 * VEXKM_ERR_FILE_WRITE and the database is already under the new password
 * (only the stash still holds the old one). */
VEXKM_EXPORT int VEXKM_ChangeKeyDbPwd2(const char* fileName, const char* oldPassword,
                                       const char* newPassword, int expire);
/* The password's expiry value (0: none, and for PKCS#12). */
VEXKM_EXPORT int VEXKM_GetKeyDbPwdExpireTime(const char* fileName, const char* password,
                                             int* expireTime);
/* Writes the password stash ".sth" (mode 0600) so that the database can be
 * opened without asking. VEXKM_ERR_KEYDB_NOT_EXIST when the database is
 * missing, VEXKM_ERR_FILE_WRITE when no stash was written (a password over
 * 128 characters is stashed only when its first 128 characters open the
 * database). flag non-zero: an existing stash file that cannot be read is
 * replaced; otherwise it is left and VEXKM_ERR_FILE_WRITE returned. */
VEXKM_EXPORT int VEXKM_StashKeyDbPwd(const char* fileName, const char* password);
VEXKM_EXPORT int VEXKM_StashKeyDbPwdEx(const char* fileName, const char* password, unsigned char flag);

/* Names of the companions: the key database name with its extension replaced
 * by ".rdb", ".crl" or ".sth". out holds at least strlen(name) + 5 bytes. */
VEXKM_EXPORT int VEXKM_GetReqDbFileName(const char* keyDbFileName, char* out);
VEXKM_EXPORT int VEXKM_GetCrlDbFileName(const char* keyDbFileName, char* out);
VEXKM_EXPORT int VEXKM_GetKeyDbPwdStashFileName(const char* keyDbFileName, char* out);
/* Removes a database with the companions of its kind (a native database: the
 * file, ".rdb", ".crl", ".sth" and the journals SQLite may have left beside
 * them), and the temporary files that killed writers of the database or its
 * stash left (only names of exactly the writers' pattern that no writer
 * holds). Missing files are no error;
 * VEXKM_ERR_DATABASE_DELETE when a file could not be removed (the others are
 * still removed). */
VEXKM_EXPORT int VEXKM_RemoveKeyDb(const char* keyDbFileName);

/* Kind of an open database: VEXKM_DBTYPE_NATIVE, VEXKM_DBTYPE_NATIVE_FIPS,
 * VEXKM_DBTYPE_PKCS12 (also for a token) or VEXKM_DBTYPE_PKCS12_FIPS;
 * VEXKM_DBTYPE_NONE for an unknown handle. */
VEXKM_EXPORT int VEXKM_GetKeystoreType(VEXKM_DB_HANDLE handle);

/* Key-ring files (the older single-file key store, kind 3). Its protection
 * is weak (an MD5 password check, keys under pbeWithMD2AndDES-CBC);
 * converting to a key database is the way out.
 *
 * VEXKM_Kyr2Kdb creates a new native key database from a key ring: its
 * certificates with and without keys (trust kept; further certificates of a
 * key's certificate field as certificate items labelled by subject), its
 * key-only entries as requests (rebuilt, signed with SHA-256:
 * VEXKM_ERR_SIGNATURE_ALGORITHM for a key that cannot sign) and its CRLs.
 * Every key is re-encrypted under the database password with the current
 * scheme; the first entry's key becomes the default key. A key-ring
 * password over 8 characters is also tried cut to 8 and to 32 characters
 * (key rings made by older tools kept only that much). An expiry in the
 * past becomes 60 days from now. A database that exists is never touched
 * (VEXKM_ERR_DATABASE_ALREADY_EXISTS); a conversion that fails removes the
 * files it made. VEXKM_ERR_NULL_PARAMETER for a null argument or an empty
 * database password; VEXKM_ERR_EXPORT_TYPE for a PKCS#12 name (".p12",
 * ".pfx"); the key-ring reader's codes (19 wrong password, 127
 * damaged file, ...).
 *
 * VEXKM_Kdb2Kyr writes the records of a native key database (opened
 * read-only) as a key-ring file, replacing any file there only once the new
 * one is complete: requests, then certificates with the default key first,
 * then CRLs. The key-ring password is cut to 128 characters; a private key
 * is never written under an empty one (VEXKM_ERR_NULL_PARAMETER).
 * VEXKM_ERR_WEBDB_NOTHING_TO_WRITE for an empty database (the file is still
 * written); VEXKM_ERR_FILE_WRITE for a record over the format's 8000
 * bytes. */
VEXKM_EXPORT int VEXKM_Kyr2Kdb(const char* keyRingFileName, const char* keyRingPassword,
                               const char* keyDbFileName, const char* keyDbPassword);
VEXKM_EXPORT int VEXKM_Kdb2Kyr(const char* keyDbFileName, const char* keyDbPassword,
                               const char* keyRingFileName, const char* keyRingPassword);
/* (end of key databases) */

/* ------------------------------------------ key store contents */
/* Inserts the default trusted CA certificates of set 1 or 2
 * (VEXKM_ERR_PARAMETER for another set) into an open database; certificates
 * outside their validity are skipped, a certificate already stored under its
 * label counts as done. */
VEXKM_EXPORT int VEXKM_StoreCATrust(VEXKM_DB_HANDLE handle, int setNumber);
/* Stores a DER CA certificate as a certificate item under label (which no
 * item may carry yet: VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL). It is stored
 * trusted when it is self-signed and its own signature verifies, or when it
 * validates to a CA certificate the database already trusts; any other CA
 * certificate is stored UNTRUSTED and the result is still VEXKM_OK, so a
 * caller that needs it trusted checks VEXKM_IsTrusted afterwards. An EC key
 * with explicit curve parameters is refused before anything is stored.
 * VEXKM_ERR_NULL_PARAMETER for a null or empty label, a null certificate or
 * a length of 0. */
VEXKM_EXPORT int VEXKM_StoreCACert(VEXKM_DB_HANDLE handle, const unsigned char* certDer,
                                   uint32_t certLength, const char* label);
/* Stores the DER certificate issued for one of the database's pending
 * certificate requests: the request whose public key the certificate
 * carries (the first in store order; names are not compared) becomes a
 * key-and-certificate item under the request's label, trusted. The
 * certificate must validate against the database first; when it does not,
 * or when any step of the write fails, the result is the failure's code and
 * the database is as it was (request and key kept). makeDefault non-zero
 * makes the new item the only default key. VEXKM_ERR_DB_TABLE_CORRUPTED
 * when no pending request carries the certificate's public key. */
VEXKM_EXPORT int VEXKM_ReceiveCert(VEXKM_DB_HANDLE handle, const unsigned char* certDer,
                                   uint32_t certLength, unsigned char makeDefault);
/* Labels of the certificates, keys with certificates, keys and CRLs of a
 * database (in that order), or of its certificate requests. *list is null for
 * none; free the list with VEXKM_FreeLabelList. VEXKM_ERR_INVALID_DB_HANDLE
 * for an unknown handle, VEXKM_ERR_NULL_PARAMETER for a null list pointer. */
VEXKM_EXPORT int VEXKM_GetKeyDbLabelList(VEXKM_DB_HANDLE handle, VEXKM_LabelList** list);
VEXKM_EXPORT int VEXKM_GetReqKeyDbLabelList(VEXKM_DB_HANDLE handle, VEXKM_LabelList** list);
/* A certificate item from the DER of one X.509 certificate (no bytes may
 * follow it). *certItem is written only on success; free it with
 * VEXKM_FreeCertItem. 66 for a null derData or certItem; DER that is not one
 * certificate gives the decoding failure's code. A key the crypto layer
 * cannot read (an EC key with explicit curve parameters, say) gives keySize
 * 0; the certificate is still shown. */
VEXKM_EXPORT int VEXKM_ExtractCertItem(const unsigned char* derData, uint32_t derLen,
                                       VEXKM_CertItem** certItem);
/* Encrypted private-key-info items. Outputs are written only on success: a
 * failure leaves *privKeyInfoItem, *epkiItem, *unsignedCert and
 * *unsignedCertLength as they were.
 * The item's EncryptedPrivateKeyInfo decrypted with the password into a new
 * private-key-info item; free it with VEXKM_FreePrivKeyInfoItem (the clear
 * key is wiped). VEXKM_ERR_NULL_PARAMETER for a null item, item DER, password
 * or out pointer; a wrong password gives VEXKM_ERR_DATABASE_INVALID_PASSWORD,
 * damaged DER the decoding failure's code. */
VEXKM_EXPORT int VEXKM_GetPrivKeyInfoItemFromEPKIItem(const VEXKM_EPKIItem* epkiItem,
                                                      const char* password,
                                                      VEXKM_PrivKeyInfoItem** privKeyInfoItem);
/* A DER PrivateKeyInfo (PKCS#8) encrypted under the password into a new EPKI
 * item (PBES2 with PBKDF2-HMAC-SHA-256 and AES-256-CBC); free it with
 * VEXKM_FreeEPKIItem. VEXKM_ERR_NULL_PARAMETER for a null key, length 0, a
 * null or empty password or a null epkiItem. */
VEXKM_EXPORT int VEXKM_GetEPKIItemFromPrivateKey(const unsigned char* privateKey,
                                                 uint32_t privateKeyLength, const char* password,
                                                 VEXKM_EPKIItem** epkiItem);
/* As VEXKM_GetEPKIItemFromPrivateKey with the older scheme
 * (pbeWithSHAAnd3-KeyTripleDES-CBC), only for receivers that cannot read the
 * current one. */
VEXKM_EXPORT int VEXKM_GetEPKIItemFromPrivateKeyDeprecated(const unsigned char* privateKey,
                                                           uint32_t privateKeyLength,
                                                           const char* password,
                                                           VEXKM_EPKIItem** epkiItem);
/* The DER of the certificate's TBSCertificate in new memory the caller frees
 * with VEXKM_Free. VEXKM_ERR_NULL_PARAMETER for a null pointer; an EC key
 * whose parameters are not a named curve gives VEXKM_ERR_ASN. */
VEXKM_EXPORT int VEXKM_GetUnsignedCertFromCert(const unsigned char* certDer, uint32_t certLength,
                                               unsigned char** unsignedCert,
                                               uint32_t* unsignedCertLength);
/* Key item look-ups. Outputs are null (the size 0) at entry and set only on
 * success; free key items with VEXKM_FreeKeyItem and lists with
 * VEXKM_FreeKeyItemList. VEXKM_ERR_INVALID_DB_HANDLE for a null or unknown
 * handle, VEXKM_ERR_NULL_PARAMETER for a null label or out pointer,
 * VEXKM_ERR_KEY_GET_BY_LABEL when no item of the kinds named has the label.
 * The default key item; 0 with a null *keyItem when no key is the default. */
VEXKM_EXPORT int VEXKM_GetDefaultKeyItem(VEXKM_DB_HANDLE keyDbHandle, VEXKM_KeyItem** keyItem);
/* The key item of the certificate with key, certificate, stand-alone key or
 * CRL under the label (not of a request). A stand-alone key carries its
 * EncryptedPrivateKeyInfo as stored, under the database password, or none
 * (a token key): never one under an empty password. */
VEXKM_EXPORT int VEXKM_GetKeyItemByLabel(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                         VEXKM_KeyItem** keyItem);
/* The request key item of the certificate request under the label; free it
 * with VEXKM_FreeReqKeyItem. */
VEXKM_EXPORT int VEXKM_GetReqKeyItemByLabel(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                            VEXKM_ReqKeyItem** reqKeyItem);
/* The labelled certificate (with or without key) as the first node, then
 * its issuer chain from the direct issuer to the root, as the database's
 * certificates give it (CA certificates kept without key included).
 * VEXKM_ERR_FIND_ISSUER_CHAIN and no list when the certificate is not
 * self-issued and the database holds no path to a self-issued one. */
VEXKM_EXPORT int VEXKM_GetKeyItemListByLabel(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                             VEXKM_KeyItemList** list);
/* The key items whose certificate carries the public key (length bytes of
 * DER SubjectPublicKeyInfo): those with the private key when there are any,
 * else the certificates without one; 0 with a null list for none.
 * VEXKM_ERR_NULL_PARAMETER also for a length of 0 or less. */
VEXKM_EXPORT int VEXKM_GetKeyItemsByPublicKey(VEXKM_DB_HANDLE keyDbHandle, int32_t length,
                                              const unsigned char* data, VEXKM_KeyItemList** list);
/* Trust, label and default-key changes. A refused write leaves the database
 * as it was and gives VEXKM_ERR_DATABASE or the store's reason (a PKCS#12
 * file cannot keep a certificate untrusted nor a default key: those changes
 * give VEXKM_ERR_UNSUPPORTED_OPTION; a token keeps neither trust nor labels
 * as changes).
 * Trust: status 1 (low byte) trusts the certificate (with or without key)
 * under the label, any other value distrusts it; setting the trust it
 * already has writes nothing. A label of a request, key or CRL gives
 * VEXKM_ERR_DATABASE. The next validation sees the change. */
VEXKM_EXPORT int VEXKM_SetTrustStatus(VEXKM_DB_HANDLE keyDbHandle, const char* label, uint32_t status);
/* Renames the certificate, certificate with key or request under label;
 * VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL when newLabel is in use (its own
 * label too), VEXKM_ERR_KEY_GET_BY_LABEL for a stand-alone key or a CRL. */
VEXKM_EXPORT int VEXKM_SetKeyLabel(VEXKM_DB_HANDLE keyDbHandle, const char* label, const char* newLabel);
/* Makes the certificate with key under the label the only default key; a
 * null label leaves the database without one. A certificate without its
 * private key cannot be the default: VEXKM_ERR_DATABASE. The old default
 * stays until the new one is written. */
VEXKM_EXPORT int VEXKM_SetDefaultKeyByLabel(VEXKM_DB_HANDLE keyDbHandle, const char* label);
/* *trusted (0 at entry) is 1 when the item under the label is trusted. */
VEXKM_EXPORT int VEXKM_IsTrusted(VEXKM_DB_HANDLE keyDbHandle, const char* label, unsigned char* trusted);
/* *present (0 at entry) is 1 when the item under the label is a certificate
 * with its private key. */
VEXKM_EXPORT int VEXKM_IsPrivateKeyPresent(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                           unsigned char* present);
/* The size in bits of the public key of the certificate, certificate with
 * key or request under the label (an RSA modulus length, an EC curve's
 * size); a stand-alone key or CRL gives VEXKM_ERR_KEY_GET_BY_LABEL. */
VEXKM_EXPORT int VEXKM_GetKeySize(VEXKM_DB_HANDLE keyDbHandle, const char* label, int32_t* size);
/* Diffie-Hellman parameters, DSA parameters and secret keys kept under a
 * label. Each is stored as the one private extension of a placeholder
 * self-signed certificate listed under the label (subject CN=<label>,
 * OU=TARNO, O=QOR, C=US); a secret key is stored encrypted to the
 * placeholder's own key, which the database keeps under its password.
 * Insert: data and length are the DER DHParameter (PKCS#3) or Dss-Parms, or
 * the secret key bytes (16 to 245 of them), copied. A null data asks for a
 * new random secret key of length bytes, or for DH parameters of the fixed
 * RFC 7919 group whose modulus has length bits (2048, 3072, 4096, 6144 or
 * 8192); DSA parameters need data. VEXKM_ERR_INVALID_DB_HANDLE,
 * VEXKM_ERR_NULL_PARAMETER (null or empty label, length 0, data missing, a
 * secret key shorter than 16 bytes),
 * VEXKM_ERR_CRYPTO_INPUT_GREATER_THAN_MODULUS (a secret key over 245 bytes),
 * VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL (label in use); nothing is stored
 * on a failure.
 * Parameters stored under the labels "defaultDsaParams" (DSA) and
 * "defaultDhParams" (DH) are those every new DSA key (signature codes 10 to
 * 12) and DH key (code 25) of the database is made from, requests and
 * self-signed certificates alike, whatever key size is asked for; without
 * them (or when they do not decode) a DSA key gets new parameters and a DH
 * key the RFC 7919 group of its size.
 * Extract: the stored bytes in new memory the caller frees with VEXKM_Free
 * (wipe a secret key first); written only on success.
 * VEXKM_ERR_NULL_PARAMETER for a null label or out pointer,
 * VEXKM_ERR_KEY_GET_BY_LABEL when the label holds no blob of that kind. */
VEXKM_EXPORT int VEXKM_InsertDHParameters(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                          const unsigned char* data, uint32_t length);
VEXKM_EXPORT int VEXKM_InsertDSAParameters(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                           const unsigned char* data, uint32_t length);
VEXKM_EXPORT int VEXKM_InsertSecretKey(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                       const unsigned char* data, uint32_t length);
VEXKM_EXPORT int VEXKM_ExtractDHParameters(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                           unsigned char** data, uint32_t* length);
VEXKM_EXPORT int VEXKM_ExtractDSAParameters(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                            unsigned char** data, uint32_t* length);
VEXKM_EXPORT int VEXKM_ExtractSecretKey(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                        unsigned char** data, uint32_t* length);

/* Item attributes. One element of an attribute array: its id, a value of
 * length bytes (text values are followed by a NUL that length leaves out).
 * Ids of the arrays (an id a certificate or key does not have is left out;
 * 12 repeats once per extension):
 *    id  holds                                  form
 *     1  the certificate                         DER
 *     2  version                                 text "1", "2", "3"
 *     3  serial number                           text, upper-case hex as
 *                                                openssl x509 -serial shows it
 *     4  signature algorithm                     text, dotted OID
 *     5  signature algorithm                     text, name as in
 *                                                openssl x509 -text
 *     6  issuer                                  text, RFC 2253
 *     7  subject                                 text, RFC 2253
 *     8  notBefore                               text as in openssl x509 -text
 *                                                ("Jan  2 03:04:05 2026 GMT")
 *     9  notAfter                                likewise
 *    10  subject public key info                 DER
 *    11  signature value                         bytes
 *    12  one extension                           Extension DER
 *    13  issuer                                  Name DER
 *    14  subject                                 Name DER
 *   100  key algorithm                           text, dotted OID
 *   101  key algorithm                           text, name ("rsaEncryption")
 *   102  key size                                text, bits in decimal
 *   110  RSA modulus n                           unsigned big-endian bytes
 *   111  RSA public exponent e                   unsigned big-endian bytes
 *   120  EC curve                                text, short name ("prime256v1")
 *   121  EC public point                         octets
 *   130  DSA or DH p                             unsigned big-endian bytes
 *   131  DSA or DH q (absent for PKCS#3 DH)      unsigned big-endian bytes
 *   132  DSA or DH g                             unsigned big-endian bytes
 *   133  DSA or DH public value y                unsigned big-endian bytes
 *  1002  the private key in clear                the PrivateKeyInfo's
 *                                                privateKey octets
 *  1003  the private key in clear                PrivateKeyInfo DER
 * 1002 and 1003 come only from VEXKM_ExtractKeyItemAttributes, and only
 * after the database password was given with VEXKM_attribute_set_buffer id
 * VEXKM_ATTR_KEY_PASSWORD on that handle. */
typedef struct cms_cert_data_elem_t {
  int32_t id;
  unsigned char* value;
  uint32_t length;
} cms_cert_data_elem_t;
#define VEXKM_ATTR_CERT_DER 1
#define VEXKM_ATTR_VERSION 2
#define VEXKM_ATTR_SERIAL_NUMBER 3
#define VEXKM_ATTR_SIGNATURE_ALG_OID 4
#define VEXKM_ATTR_SIGNATURE_ALG_NAME 5
#define VEXKM_ATTR_ISSUER 6
#define VEXKM_ATTR_SUBJECT 7
#define VEXKM_ATTR_NOT_BEFORE 8
#define VEXKM_ATTR_NOT_AFTER 9
#define VEXKM_ATTR_PUBLIC_KEY_INFO 10
#define VEXKM_ATTR_SIGNATURE 11
#define VEXKM_ATTR_EXTENSION 12
#define VEXKM_ATTR_ISSUER_DER 13
#define VEXKM_ATTR_SUBJECT_DER 14
#define VEXKM_ATTR_KEY_ALG_OID 100
#define VEXKM_ATTR_KEY_ALG_NAME 101
#define VEXKM_ATTR_KEY_SIZE 102
#define VEXKM_ATTR_RSA_MODULUS 110
#define VEXKM_ATTR_RSA_EXPONENT 111
#define VEXKM_ATTR_EC_CURVE 120
#define VEXKM_ATTR_EC_POINT 121
#define VEXKM_ATTR_FFC_P 130
#define VEXKM_ATTR_FFC_Q 131
#define VEXKM_ATTR_FFC_G 132
#define VEXKM_ATTR_FFC_PUBLIC 133
#define VEXKM_ATTR_PRIVATE_KEY 1002
#define VEXKM_ATTR_PRIVATE_KEY_INFO 1003
/* Ids of the get and set calls on an open database:
 *    id  kind     holds
 *   311  numeric  status of the last certificate validation (get only)
 *  4000  enum     a switch of the validation manager, 0 or 1 (get, set)
 *   270  buffer   the label of the initial policy certificate (set only;
 *                 the certificate is looked up and kept)
 *   272  buffer   the label set with 270 ("" when none) (get only)
 *   235  buffer   the attribute version text "0.0.0.0" (get only)
 *   248  buffer   the error text of the last refused validation (get only)
 *   273  buffer   the validators in use: "PKIX" or "PKIX,X509" (get only)
 *  1001  buffer   the database password, so that key-item attributes carry
 *                 the clear private key (set only; an empty buffer takes
 *                 it back; a wrong one is refused with
 *                 VEXKM_ERR_DATABASE_INVALID_PASSWORD). Kept wiped-on-free
 *                 with the open database until it is closed. */
#define VEXKM_ATTR_VALIDATION_STATUS 311
#define VEXKM_ATTR_VALIDATION_SWITCH 4000
#define VEXKM_ATTR_SET_INITIAL_POLICY_CERT 270
#define VEXKM_ATTR_INITIAL_POLICY_CERT_LABEL 272
#define VEXKM_ATTR_VERSION_TEXT 235
#define VEXKM_ATTR_VALIDATION_ERROR_TEXT 248
#define VEXKM_ATTR_VALIDATORS 273
#define VEXKM_ATTR_KEY_PASSWORD 1001
/* A buffer of the attribute calls. Given out: new memory (NUL after the
 * text) the caller frees with VEXKM_Free. */
typedef struct VEXKM_Buffer {
  unsigned char* data;
  uint32_t length;
} VEXKM_Buffer;
/* Every get and set call: VEXKM_ERR_INVALID_DB_HANDLE for a handle that is
 * not open, VEXKM_ERR_NULL_PARAMETER for a null value or buffer pointer,
 * VEXKM_ERR_PARAMETER for an id the call does not take (so a call that
 * would do nothing never reports success) or a value outside the id's
 * range. Outputs are written only on success. */
VEXKM_EXPORT int VEXKM_attribute_get_numeric_value(VEXKM_DB_HANDLE handle, int32_t id, int32_t* value);
/* Takes no id at present: always VEXKM_ERR_PARAMETER for an open handle. */
VEXKM_EXPORT int VEXKM_attribute_set_numeric_value(VEXKM_DB_HANDLE handle, int32_t id, int32_t value);
VEXKM_EXPORT int VEXKM_attribute_get_enum(VEXKM_DB_HANDLE handle, int32_t id, int32_t* value);
VEXKM_EXPORT int VEXKM_attribute_set_enum(VEXKM_DB_HANDLE handle, int32_t id, int32_t value);
VEXKM_EXPORT int VEXKM_attribute_get_buffer(VEXKM_DB_HANDLE handle, int32_t id, VEXKM_Buffer* buffer);
/* Id 270: VEXKM_ERR_KEY_GET_BY_LABEL when no certificate has the label. */
VEXKM_EXPORT int VEXKM_attribute_set_buffer(VEXKM_DB_HANDLE handle, int32_t id, const VEXKM_Buffer* buffer);
/* Attribute arrays, freed with VEXKM_FreeItemAttributes (every value is
 * wiped first). *elements and *count are written only on success.
 * VEXKM_ERR_NULL_PARAMETER for null pointers; DER that is not exactly one
 * certificate gives the decoding failure's code; VEXKM_ERR_KEY_GET_BY_LABEL
 * for a label that holds no certificate (ExtractCertItemAttributes) or no
 * key with its certificate (ExtractKeyItemAttributes), and for a label that
 * holds a secret key (VEXKM_InsertSecretKey). */
VEXKM_EXPORT int VEXKM_ExtractAttributesFromEncoding(const unsigned char* der, uint32_t length,
                                                     cms_cert_data_elem_t** elements, uint32_t* count);
VEXKM_EXPORT int VEXKM_ExtractCertItemAttributes(VEXKM_DB_HANDLE handle, const char* label,
                                                 cms_cert_data_elem_t** elements, uint32_t* count);
VEXKM_EXPORT int VEXKM_ExtractKeyItemAttributes(VEXKM_DB_HANDLE handle, const char* label,
                                                cms_cert_data_elem_t** elements, uint32_t* count);
VEXKM_EXPORT void VEXKM_FreeItemAttributes(cms_cert_data_elem_t* elements, uint32_t count);
/* Inserting and deleting keys and requests. Private keys are given as DER
 * EncryptedPrivateKeyInfo encrypted under the database's own password
 * (VEXKM_GetEPKIItemFromPrivateKey with that password) and are stored as
 * given. */
/* Stores the DER certificate under a new label, alone (keyLength 0) or with
 * its encrypted private key. The certificate must validate against the
 * database first (its issuer stored and trusted, or itself a self-signed
 * certificate the database trusts). With isDefault the key becomes the
 * database's only default key. On every failure the database is left as
 * it was: VEXKM_ERR_NULL_PARAMETER (null or empty label, no certificate, a
 * key length without key bytes), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL,
 * VEXKM_ERR_VALIDATION_KEY_PAIR when the key is not the certificate's, the
 * validation's code when the certificate does not validate, and the mapped
 * code of a key that does not open under the database's password. */
VEXKM_EXPORT int VEXKM_InsertKey(VEXKM_DB_HANDLE keyDbHandle, const char* label, uint32_t certLength,
                                 const unsigned char* certDer, uint32_t keyLength,
                                 const unsigned char* keyDer, unsigned char trusted,
                                 unsigned char isDefault);
/* Stores a DER PKCS#10 request with its encrypted private key under a new
 * label (no validation, no flags). VEXKM_ERR_NULL_PARAMETER for a missing
 * label, request or key; VEXKM_ERR_VALIDATION_KEY_PAIR (nothing stored)
 * when the key is not the request's. */
VEXKM_EXPORT int VEXKM_InsertReqKey(VEXKM_DB_HANDLE keyDbHandle, const char* label, uint32_t reqLength,
                                    const unsigned char* reqDer, uint32_t keyLength,
                                    const unsigned char* keyDer);
/* VEXKM_InsertKey with the item's label, first certificate, EPKI (when
 * hasPrivateKey) and flags. VEXKM_ERR_NULL_PARAMETER for a null item or
 * hasPrivateKey without EPKI bytes; VEXKM_ERR_KEYREC_CERTIFICATE_NULL when
 * the item has no certificate. */
VEXKM_EXPORT int VEXKM_InsertKeyItem(VEXKM_DB_HANDLE keyDbHandle, const VEXKM_KeyItem* keyItem);
/* VEXKM_InsertReqKey with the item's label, request and EPKI;
 * VEXKM_ERR_NULL_PARAMETER for a null item, request or EPKI. */
VEXKM_EXPORT int VEXKM_InsertReqKeyItem(VEXKM_DB_HANDLE keyDbHandle, const VEXKM_ReqKeyItem* reqKeyItem);
/* Removes the key (with its certificate), else the certificate, of the
 * label. VEXKM_ERR_NULL_PARAMETER for a null label,
 * VEXKM_ERR_KEY_GET_BY_LABEL when the label names neither. */
VEXKM_EXPORT int VEXKM_DeleteKey(VEXKM_DB_HANDLE keyDbHandle, const char* label);
/* Removes the request (with its key) of the label;
 * VEXKM_ERR_KEY_GET_BY_LABEL when there is none. */
VEXKM_EXPORT int VEXKM_DeleteRequestKeyPair(VEXKM_DB_HANDLE keyDbHandle, const char* label);
/* (end of key store contents) */

/* ---- certificate validation */
/* Validates the certificate of the labelled certificate or key-and-
 * certificate item of an open database: *validity is 0, then 1 when the
 * certificate validates. Trust anchors are the database's trusted self-
 * signed certificates only; its other certificates and its CRLs serve to
 * build and check the chain (every certificate of the chain is checked
 * against the CRLs the database holds). Result 0 when valid;
 * VEXKM_ERR_INVALID_DB_HANDLE, VEXKM_ERR_NULL_PARAMETER (null validity),
 * VEXKM_ERR_KEY_GET_BY_LABEL (null label, no such item), or the reason of
 * the refusal (VEXKM_ERR_CERT_ROOT_NOT_TRUSTED, VEXKM_ERR_INVALID_CERT_CHAIN,
 * VEXKM_ERR_CERT_REVOKED, VEXKM_ERR_VALIDATION_KEY_VALIDITY and so on). */
VEXKM_EXPORT int VEXKM_ValidateCert(VEXKM_DB_HANDLE keyDbHandle, const char* label, unsigned char* validity);
/* Validates a certificate chain against the open database's validation
 * manager (as VEXKM_ValidateCert does). chain holds items of a 3-byte big-
 * endian length N followed by N bytes of one DER certificate: the end-
 * entity certificate first, then the certificates that build its path
 * (never trust anchors); length is the whole buffer. A self-signed end-
 * entity certificate must in addition be in the database. *validity is 0,
 * then 1 when the chain validates. VEXKM_ERR_NULL_PARAMETER (null validity
 * or chain, length 0), VEXKM_ERR_INVALID_DB_HANDLE, VEXKM_ERR_PARAMETER (a
 * negative length, an item length of 0 or past the end of the buffer, a
 * buffer that ends inside a length: nothing past length is read),
 * VEXKM_ERR_VALIDATION_KEY_ROOT_KEY_NOT_TRUSTED (self-signed and not
 * stored), or the refusal's code as for VEXKM_ValidateCert. */
VEXKM_EXPORT int VEXKM_ValidateCertChain(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* chain,
                                         int32_t length, unsigned char* validity);
/* Chain validators. Validator flags: */
#define VEXKM_VALIDATOR_X509 1 /* signatures, dates and CA marks; CRL of the certificate */
#define VEXKM_VALIDATOR_PKIX 2 /* RFC 5280 path validation; CRLs of the whole path */
/* Builds a new validation manager for the open database with the validators
 * flags name (at least one) over its trusted certificates (self-signed ones
 * are the anchors) and its CRLs, replacing the database's current one;
 * *certValHandle names it (the database handle's value). 0;
 * VEXKM_ERR_NULL_PARAMETER, VEXKM_ERR_PARAMETER (neither flag),
 * VEXKM_ERR_INVALID_DB_HANDLE, VEXKM_ERR_NOT_INITIALIZED. */
VEXKM_EXPORT int VEXKM_CreateCertChainValidator(VEXKM_DB_HANDLE kdbHandle, int32_t validatorFlags,
                                                VEXKM_CERTVAL_HANDLE* certValHandle);
/* Drops the validator (the database goes back to its default manager at its
 * next validation) and sets *certValHandle to 0; a null pointer or handle
 * does nothing. */
VEXKM_EXPORT void VEXKM_FreeCertChainValidator(VEXKM_CERTVAL_HANDLE* certValHandle);
/* Appends certItem at the end of the list *listHead (null: an empty list);
 * the list takes the item (VEXKM_FreeCertItemList frees both).
 * VEXKM_ERR_NULL_PARAMETER, VEXKM_ERR_MEMORY_ALLOCATE. */
VEXKM_EXPORT int VEXKM_AppendCertItem(VEXKM_CertItemList** listHead, VEXKM_CertItem* certItem);
/* Validates the LAST certificate of the list with the validator; the earlier
 * ones build its path (never anchors). *validity is 0, then 1 when valid.
 * VEXKM_ERR_NULL_PARAMETER (null handle, validity or list, a handle without
 * validator, an item without DER), or the refusal's code as for
 * VEXKM_ValidateCert. */
VEXKM_EXPORT int VEXKM_ValidateCertChainList(VEXKM_CERTVAL_HANDLE certValHandle, VEXKM_CertItemList* list,
                                             unsigned char* validity);
/* LDAP directories as CRL sources of a validator. A connection record
 * describes one server; the validator then asks the directory at every
 * validation for the CRLs (and, for CA certificates, the ARLs) held in the
 * certificateRevocationList;binary and authorityRevocationList;binary
 * attributes of the entry named by each issuer's DN. A directory that cannot
 * be asked gives no CRL, so the certificate fails
 * (VEXKM_ERR_NO_AVAILABLE_CRL_DATASOURCE); it is never passed unchecked.
 * server: a host name or address, or an ldap:// or ldaps:// URL. port: used
 * with a plain host (0: 389). bindName and password: a simple bind (null or
 * empty: anonymous); the password is kept in memory that is wiped and is
 * never traced. ldapVersion 20 selects LDAPv2, any other value LDAPv3.
 * extra: null or options separated by spaces: "tls" (StartTLS, or ldaps://),
 * "timeout=S" (seconds per connect and per operation, default 10),
 * "crlcache=S" (keep CRLs read from the directory up to S seconds and never
 * past their nextUpdate; default 0: ask at every validation).
 * A server that cannot be reached still gives a record, with
 * *connectFailed 1 and result 0; such a record cannot be inserted
 * (VEXKM_ERR_NULL_PARAMETER). A refused bind gives *connectFailed 1, no
 * record and VEXKM_ERR_LDAP_INVALID_PASSWORD; VEXKM_ERR_PARAMETER for an
 * option that is not known. Free the record with VEXKM_FreeLDAPConnInfo. */
typedef struct VEXKM_LDAPConnInfo VEXKM_LDAPConnInfo;
VEXKM_EXPORT int VEXKM_CreateLDAPConnInfo(const char* server, int32_t port, const char* bindName,
                                          const char* password, int32_t ldapVersion,
                                          VEXKM_LDAPConnInfo** ldapConnInfoHandle, int32_t* connectFailed);
VEXKM_EXPORT int VEXKM_CreateLDAPConnInfoEx(const char* server, int32_t port, const char* bindName,
                                            const char* password, const char* extra, int32_t ldapVersion,
                                            VEXKM_LDAPConnInfo** ldapConnInfoHandle, int32_t* connectFailed);
/* Makes a copy of the record's directory source the validator's first CRL
 * source (the database's CRLs still follow it); a source inserted before is
 * no longer used. The record may be freed afterwards. 0;
 * VEXKM_ERR_NULL_PARAMETER for an unknown validator, a null record or one
 * whose connection failed. */
VEXKM_EXPORT int VEXKM_InsertLDAPConnInfo(VEXKM_CERTVAL_HANDLE certValHandle,
                                          VEXKM_LDAPConnInfo* ldapConnInfoHandle);
/* Frees the record and sets *ldapConnInfoHandle to null; null does nothing. */
VEXKM_EXPORT void VEXKM_FreeLDAPConnInfo(VEXKM_LDAPConnInfo** ldapConnInfoHandle);
/* (end of certificate validation) */

/* ----------------------- certificates, requests and validation */
/* New certificate requests. A new key pair is made (its kind and size by the
 * signature code sigAlg and keySize: RSA 512 to 4096 bits, 2048 at least in
 * FIPS mode; EC 256, 384 or 512 (P-521); DSA; Diffie-Hellman from a fixed
 * RFC 7919 group; 0 takes the default size), a PKCS#10 request for dnItem is
 * signed with it, and key and request are kept in the database as one
 * request item under label. With fileName the request is also written as a
 * base64 "NEW CERTIFICATE REQUEST" file (openssl req reads it), with derOut
 * a DER copy is handed out (free it with VEXKM_Free). The file is written
 * only once the item is stored; whatever fails, the database and the
 * directory are left as they were.
 * VEXKM_ERR_INVALID_DB_HANDLE; VEXKM_ERR_NULL_PARAMETER for a null or empty
 * label, a null dnItem, derOut without derLength;
 * VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL when any item carries the label;
 * VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM for the Dilithium and Kyber codes
 * 53 to 56; VEXKM_ERR_SIGNATURE_ALGORITHM for a code without an entry;
 * VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE (also for a negative keySize);
 * VEXKM_ERR_UNSUPPORTED_OPTION on
 * a token (which keeps no requests); VEXKM_ERR_DATABASE when the store
 * refuses; the base64 file codes. VEXKM_CreateNewCertReq signs with the
 * default code 4 (SHA-256 with RSA). */
VEXKM_EXPORT int VEXKM_CreateNewCertReq(VEXKM_DB_HANDLE handle, const char* label, int keySize,
                                        const VEXKM_DNItem* dnItem, const char* fileName,
                                        unsigned char** derOut, uint32_t* derLength);
/* attrDer: the DER of the request's [0] attributes (IMPLICIT SET OF
 * Attribute, tag A0), or null with attrLength 0. */
VEXKM_EXPORT int VEXKM_CreateNewCertReqSigExt(VEXKM_DB_HANDLE handle, const char* label, int keySize,
                                              const VEXKM_DNItem* dnItem, int sigAlg,
                                              const unsigned char* attrDer, uint32_t attrLength,
                                              const char* fileName, unsigned char** derOut,
                                              uint32_t* derLength);
/* The record's extensions go into one extensionRequest attribute; a record
 * that asks for none (or a null record) gives a request without attributes.
 * No file is written. */
VEXKM_EXPORT int VEXKM_CreateNewCertReqWithExtensions(VEXKM_DB_HANDLE handle, const char* label,
                                                      int keySize, const VEXKM_DNItem* dnItem,
                                                      int sigAlg, const VEXKM_ExtensionRecord* extensions,
                                                      unsigned char** derOut, uint32_t* derLength);
/* Re-created requests for a key the database holds: a pending request
 * (VEXKM_CreateNewCertReq) signed anew, or a new request for the subject and
 * public key of a key-and-certificate item, signed with its private key (a
 * token key signs on its token). The database is not changed. The request
 * goes to fileName (base64 file) and/or *derOut (free with VEXKM_Free); at
 * least one of them must be given. VEXKM_ReCreateCertReq signs with SHA-256
 * with RSA for an RSA key and the key's own default for other keys;
 * sigAlg 0 chooses by the key as well. VEXKM_ERR_INVALID_DB_HANDLE;
 * VEXKM_ERR_NULL_PARAMETER; VEXKM_ERR_REQKEYDB_NULL when no request or key
 * carries the label; VEXKM_ERR_KEYDB_PRIVATE_KEY_NULL for a certificate
 * without its key; VEXKM_ERR_SIGNATURE_ALGORITHM; the base64 file codes. */
VEXKM_EXPORT int VEXKM_ReCreateCertReq(VEXKM_DB_HANDLE handle, const char* label, const char* fileName,
                                       unsigned char** derOut, uint32_t* derLength);
VEXKM_EXPORT int VEXKM_ReCreateCertReqSig(VEXKM_DB_HANDLE handle, const char* label, int sigAlg,
                                          const char* fileName, unsigned char** derOut,
                                          uint32_t* derLength);
/* attrDer as for VEXKM_CreateNewCertReqSigExt: it replaces a pending
 * request's attributes (null keeps them). */
VEXKM_EXPORT int VEXKM_ReCreateCertReqSigExt(VEXKM_DB_HANDLE handle, const char* label, int sigAlg,
                                             const unsigned char* attrDer, uint32_t attrLength,
                                             const char* fileName, unsigned char** derOut,
                                             uint32_t* derLength);
/* The record's extensions as the request's only attribute (none when it
 * asks for none); no file. */
VEXKM_EXPORT int VEXKM_ReCreateCertReqWithExtensions(VEXKM_DB_HANDLE handle, const char* label,
                                                     int sigAlg, const VEXKM_ExtensionRecord* extensions,
                                                     unsigned char** derOut, uint32_t* derLength);
/* Self-signed certificates. A new key pair (kinds and sizes as for requests)
 * and a certificate it signs itself: subject = issuer = dnItem, a random
 * positive serial, valid from a day ago for validityDays days, X.509 version
 * version + 1 (0..2; always v3 with extensions), a subject key identifier
 * (SHA-1 of the public key) and an authority key identifier with the same
 * key id. Kept as one trusted key-and-certificate item under label; with
 * setDefault it becomes the database's only default key. fileName, when
 * given, receives the certificate as base64 "CERTIFICATE" armour (base64
 * non-zero) or raw DER. Whatever fails, the item, the other keys' default
 * flags and a file this call created are taken back.
 * VEXKM_ERR_INVALID_DB_HANDLE; VEXKM_ERR_NULL_PARAMETER for a null or empty
 * label, a null dnItem, validityDays 0, outDer without outLength;
 * VEXKM_ERR_PARAMETER for negative validityDays;
 * VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION for a version outside 0..2;
 * VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL; VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM
 * for codes 53 to 56; VEXKM_ERR_SIGNATURE_ALGORITHM;
 * VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE (also for a negative keySize);
 * VEXKM_ERR_UNSUPPORTED_OPTION on a token; VEXKM_ERR_DATABASE when the store refuses;
 * VEXKM_ERR_FILE_OPEN_TO_WRITE and the base64 file codes.
 * VEXKM_CreateSelfSignedCert signs with the default code 4. */
VEXKM_EXPORT int VEXKM_CreateSelfSignedCert(VEXKM_DB_HANDLE handle, const char* label,
                                            unsigned char setDefault, int version, int keySize,
                                            const VEXKM_DNItem* dnItem, int validityDays,
                                            const char* fileName, unsigned char base64);
/* extDer: the DER of an Extensions SEQUENCE put into the certificate (null
 * with length 0 for none); one that holds no extension is refused. */
VEXKM_EXPORT int VEXKM_CreateSelfSignedCertSigExt(VEXKM_DB_HANDLE handle, const char* label,
                                                  unsigned char setDefault, int version, int keySize,
                                                  const VEXKM_DNItem* dnItem, int validityDays,
                                                  int sigAlg, const unsigned char* extDer,
                                                  uint32_t extDerLength, const char* fileName,
                                                  unsigned char base64);
/* The record's extensions (none when it asks for none), not the default key,
 * no file; the DER copy in *outDer when outDer is given (free with
 * VEXKM_Free). */
VEXKM_EXPORT int VEXKM_CreateSelfSignedCertWithExtensions(VEXKM_DB_HANDLE handle, const char* label,
                                                          int version, int keySize,
                                                          const VEXKM_DNItem* dnItem, int validityDays,
                                                          int sigAlg,
                                                          const VEXKM_ExtensionRecord* extensions,
                                                          unsigned char** outDer, int32_t* outLength);
/* Issuing certificates: a key database acts as a small CA. The issuer is
 * the key-and-certificate item of issuerLabel, or with a null label the
 * database's default key (the first key of a PKCS#12 database); its
 * certificate must validate and be a CA certificate (basic constraints cA
 * true and, when it has a key usage, keyCertSign), else
 * VEXKM_ERR_PARAMETER; no such key gives VEXKM_ERR_KEYREC_PRIVATE_KEY_NULL.
 * version is 0 (X.509 v1) to 2 (v3), else
 * VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION (a certificate with extensions is
 * always v3). The validity runs from a day before now to validityDays from
 * now (0: 365; negative: VEXKM_ERR_PARAMETER), cut to the issuer's own.
 * sigAlg is a signature code (0, and the functions without one: chosen
 * from the issuer's key). Every certificate gets the authority key
 * identifier of the issuer (when the issuer has a subject key identifier)
 * and a subject key identifier. The certificate goes to fileName (base64
 * armour "CERTIFICATE" when base64, else DER) and/or to *outDer (new memory
 * the caller frees with VEXKM_Free; *outDer and *outLength are cleared
 * first and filled also when the file could not be written). Neither
 * output, or outDer without outLength: VEXKM_ERR_NULL_PARAMETER. The
 * database is not changed. */
/* For a DER PKCS#10 request. serial: empty or null for a random serial,
 * decimal digits, or "0x" and hexadecimal digits; anything else, zero, or
 * more than 20 octets gives VEXKM_ERR_PARAMETER. The request's signature
 * must verify under its own key (VEXKM_ERR_VALIDATION_KEY_SIGNATURE;
 * requests over keys that cannot sign are refused so; issue those with
 * VEXKM_IssueCertWithSubjectInfo). */
VEXKM_EXPORT int VEXKM_IssueCert(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* reqDer, uint32_t reqLength,
                                 const char* issuerLabel, int version, const char* serial, int validityDays,
                                 const char* fileName, unsigned char base64, unsigned char** outDer,
                                 uint32_t* outLength);
VEXKM_EXPORT int VEXKM_IssueCertSig(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* reqDer,
                                    uint32_t reqLength, const char* issuerLabel, int version,
                                    const char* serial, int validityDays, unsigned int sigAlg,
                                    const char* fileName, unsigned char base64, unsigned char** outDer,
                                    uint32_t* outLength);
/* With extensions: extDer (DER of an Extensions list, may be null) is put
 * into the certificate; with useRequestExtensions the request's
 * extensionRequest is taken too, the caller's extensions replacing
 * requested ones of the same type. A requested basic constraints extension
 * is never copied: only the caller's own list makes a CA. */
VEXKM_EXPORT int VEXKM_IssueCertSigExt(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* reqDer,
                                       uint32_t reqLength, const char* issuerLabel, int version,
                                       const char* serial, int validityDays, unsigned int sigAlg,
                                       const unsigned char* extDer, uint32_t extLength,
                                       unsigned char useRequestExtensions, const char* fileName,
                                       unsigned char base64, unsigned char** outDer, uint32_t* outLength);
/* The same with the extensions of the record and DER output only. */
VEXKM_EXPORT int VEXKM_IssueCertWithExtensions(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* reqDer,
                                               uint32_t reqLength, const char* issuerLabel, int version,
                                               const char* serial, int validityDays, unsigned int sigAlg,
                                               const VEXKM_ExtensionRecord* extensions,
                                               unsigned char useRequestExtensions, unsigned char** outDer,
                                               uint32_t* outLength);
/* Takes apart a DER SignedPublicKeyAndChallenge (a browser's key
 * generation answer, openssl spkac). Its signature must verify under the
 * key it carries (VEXKM_ERR_VALIDATION_KEY_SIGNATURE) and the challenge
 * must not hold a NUL (VEXKM_ERR_PARAMETER). Each output is optional: the
 * SubjectPublicKeyInfo DER (both pointers given), the challenge as text,
 * the signature bytes (both pointers given); all in new memory the caller
 * frees with VEXKM_Free, cleared first and set only on success.
 * VEXKM_ERR_NULL_PARAMETER for null DER or length 0. */
VEXKM_EXPORT int VEXKM_DecodeSignedPublicKeyAndChallenge(const unsigned char* spkacDer, uint32_t spkacLength,
                                                         unsigned char** publicKeyDer,
                                                         uint32_t* publicKeyLength, char** challenge,
                                                         unsigned char** signature,
                                                         uint32_t* signatureLength);
/* Issues for the DN item's name and a public key given as DER
 * SubjectPublicKeyInfo (taken as given: a Diffie-Hellman key is issued
 * here). serial: the bytes of an unsigned big-endian number (leading zeros
 * dropped), or random when null or length 0; zero or more than 20 octets
 * gives VEXKM_ERR_PARAMETER. VEXKM_ERR_NULL_PARAMETER for no DN item or no
 * key. */
VEXKM_EXPORT int VEXKM_IssueCertWithSubjectInfo(VEXKM_DB_HANDLE keyDbHandle, const VEXKM_DNItem* dnItem,
                                                const unsigned char* publicKeyDer, uint32_t publicKeyLength,
                                                const char* issuerLabel, int version,
                                                const unsigned char* serial, uint32_t serialLength,
                                                int validityDays, const char* fileName, unsigned char base64,
                                                unsigned char** outDer, uint32_t* outLength);
VEXKM_EXPORT int VEXKM_IssueCertWithSubjectInfoSig(VEXKM_DB_HANDLE keyDbHandle, const VEXKM_DNItem* dnItem,
                                                   const unsigned char* publicKeyDer,
                                                   uint32_t publicKeyLength, const char* issuerLabel,
                                                   int version, const unsigned char* serial,
                                                   uint32_t serialLength, int validityDays,
                                                   unsigned int sigAlg, const char* fileName,
                                                   unsigned char base64, unsigned char** outDer,
                                                   uint32_t* outLength);
/* Certificate renewal: a new certificate from a CA for a key the database
 * holds with an older certificate. *status becomes 1 when the certificate
 * would renew a stored key (same public key and subject, another
 * certificate, neither validity bound earlier than the stored one's, and
 * it validates against the database), else 0 (also when this very
 * certificate is stored). VEXKM_ERR_NULL_PARAMETER for null DER, length 0
 * or a null status. */
VEXKM_EXPORT int VEXKM_CheckCertAsRenewal(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* certDer,
                                          uint32_t certLength, unsigned char* status);
/* Puts the certificate in place of the old one in every item holding its
 * public key for its subject; key, label and flags stay. It must validate
 * (else the validation's code and nothing changes); no such item gives
 * VEXKM_ERR_KEY_GET_BY_LABEL, a refused update VEXKM_ERR_DATABASE. A native
 * database keeps each certificate once: two items of one key cannot both
 * take it (VEXKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CERTIFICATE, nothing
 * changed). */
VEXKM_EXPORT int VEXKM_RenewCert(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* certDer, uint32_t certLength);
/* Revocation lists: revokes one certificate in a new CRL (v2) signed by
 * the issuer (issuerLabel, or with none the default key) whose certificate
 * must validate and be a CA allowed cRLSign (else VEXKM_ERR_PARAMETER). The
 * database keeps no list: crlDer is the caller's previous list (DER, or
 * PEM labelled "X509 CRL" or "CRL"; null for the first), which this issuer
 * must have signed (VEXKM_ERR_VALIDATION_KEY_SIGNATURE); its entries are
 * kept, oldest first, and one is added: serial (decimal, or "0x" and hex
 * digits; empty gives VEXKM_ERR_PARAMETER) or, without a serial, the
 * serial of the certificate stored under revokedLabel
 * (VEXKM_ERR_KEY_GET_BY_LABEL when none). A serial already listed stays
 * one entry. The list carries crlNumber one more than the previous list's
 * (1 for the first), the issuer's authority key identifier, the caller's
 * list extensions; the entry the caller's entry extensions (a reason code
 * reaches it only that way). thisUpdate is now, nextUpdate nextUpdateDays
 * later (0 or less: VEXKM_ERR_PARAMETER). sigAlg is a signature code (0:
 * from the issuer's key). Output: fileName (PEM "X509 CRL" when pem, else
 * DER) and/or *outDer (new memory the caller frees with VEXKM_Free).
 * Lengths go with their texts (a length without its text:
 * VEXKM_ERR_NULL_PARAMETER; 0 with a text: up to its NUL). No output,
 * outDer without outLength, or neither serial nor revokedLabel:
 * VEXKM_ERR_NULL_PARAMETER. reserved is not read. */
VEXKM_EXPORT int VEXKM_RevokeCert(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* crlDer, uint32_t crlLength,
                                  const char* issuerLabel, int32_t issuerLabelLength, const char* revokedLabel,
                                  int32_t revokedLabelLength, const char* serial, int32_t serialLength,
                                  int32_t nextUpdateDays, int32_t sigAlg,
                                  const VEXKM_ExtensionRecord* entryExtensions,
                                  const VEXKM_ExtensionRecord* crlExtensions, int32_t reserved,
                                  const char* fileName, int32_t fileNameLength, unsigned char pem,
                                  unsigned char** outDer, int32_t* outLength);
/* (end of certificates, requests and validation) */

/* ------------------------------------------- import and export */
/* Base64 and PEM files. Message types of the armour lines: */
#define VEXKM_BASE64_MSG_PEM 1          /* "PRIVACY-ENHANCED MESSAGE" */
#define VEXKM_BASE64_MSG_CERT 2         /* "CERTIFICATE" */
#define VEXKM_BASE64_MSG_CERT_REQ 3     /* "NEW CERTIFICATE REQUEST" */
#define VEXKM_BASE64_MSG_X509_CERT 4    /* "X509 CERTIFICATE" */
#define VEXKM_BASE64_MSG_PKCS7 5        /* "PKCS #7 SIGNED DATA" */
#define VEXKM_BASE64_MSG_NONE 6         /* base64 lines without armour */
#define VEXKM_BASE64_MSG_SECRET_KEY 7   /* "SECRET KEY" */
/* Base64 of length bytes in one line (no line breaks), NUL-terminated, in
 * new memory the caller frees with VEXKM_Free; *encodedLength leaves the NUL
 * out. VEXKM_ERR_NULL_PARAMETER for a null pointer or zero length. */
VEXKM_EXPORT int VEXKM_Base64EncodeBufToBuf(const unsigned char* data, unsigned int length,
                                            unsigned char** encoded, unsigned int* encodedLength);
/* Bytes of base64 text (line breaks allowed) in new memory the caller frees
 * with VEXKM_Free (wiping it first when it holds a secret).
 * VEXKM_ERR_NULL_PARAMETER for a null pointer or zero length,
 * VEXKM_ERR_BASE64_INVALID_DATA for characters outside base64 or data after
 * the padding, VEXKM_ERR_BASE64_DECODING for text that ends inside a group. */
VEXKM_EXPORT int VEXKM_Base64DecodeBufToBuf(const unsigned char* encoded, unsigned int encodedLength,
                                            unsigned char** data, unsigned int* length);
/* Writes base64 text (one unbroken line, as VEXKM_Base64EncodeBufToBuf makes
 * it) to fileName, or to standard output when fileName is null, in lines of
 * 64 characters between the armour lines of msgType (1..7; none for
 * VEXKM_BASE64_MSG_NONE). A secret-key file is left readable by its owner
 * only. VEXKM_ERR_NULL_PARAMETER for null or empty text,
 * VEXKM_ERR_BASE64_INVALID_MSGTYPE, VEXKM_ERR_BASE64_INVALID_DATA (nothing is
 * written), VEXKM_ERR_FILE_OPEN_TO_WRITE (also for a file that is not a
 * regular one), VEXKM_ERR_FILE_WRITE (a file this call created is removed). */
VEXKM_EXPORT int VEXKM_Base64WriteEncodedBuf(const char* fileName, int msgType, const unsigned char* encoded,
                                             unsigned int encodedLength);
/* Reads the first message of a base64 or PEM file: its bytes in new memory
 * the caller frees with VEXKM_Free, and its message type (a file without a
 * BEGIN line is VEXKM_BASE64_MSG_NONE; OpenSSL's "CERTIFICATE REQUEST" and
 * "PKCS7" labels read as 3 and 5, "RSA PRIVATE KEY" as 7). RFC 1421 header
 * lines are skipped. VEXKM_ERR_FILE_OPEN_NOT_EXIST, VEXKM_ERR_FILE_OPEN_TO_READ
 * (also for a FIFO or other file that is not a regular one, without waiting),
 * VEXKM_ERR_BASE64_INVALID_MSGTYPE for another label,
 * VEXKM_ERR_BASE64_INVALID_DATA for a message without its END line or with
 * text that is not base64, VEXKM_ERR_BASE64_DECODING for base64 that ends
 * inside a group or holds nothing. */
VEXKM_EXPORT int VEXKM_Base64DecodeFileToBuf(const char* fileName, unsigned char** data, unsigned int* length,
                                             int* msgType);
/* PKCS#7 certificate lists and the self-signed test. */
/* The certificates of DER PKCS#7 signedData (openssl crl2pkcs7 output, the
 * certificates of a signed message; CRLs and signers are read past) as
 * certificate items, each as VEXKM_ExtractCertItem makes it, in chain order:
 * starting from the first certificate received, each certificate is followed
 * by its issuer; certificates that belong to no chain with it follow in the
 * order received. Free the list with VEXKM_FreeCertItemList; *list is
 * written only on success. VEXKM_ERR_NULL_PARAMETER for a null data or list;
 * VEXKM_ERR_INVALID_CERT_CHAIN for PKCS#7 that is not signedData of version
 * 1 to 5 or holds no certificate; DER that does not decode (truncated,
 * trailing bytes) gives the decoding failure's code. */
VEXKM_EXPORT int VEXKM_ExtractCertListFromPKCS7Data(const unsigned char* data, uint32_t length,
                                                    VEXKM_CertItemList** list);
/* *isSelfSigned becomes 1 when the DER certificate names itself as issuer
 * and its own public key verifies its signature, else 0 (a self-issued
 * certificate signed by another key, or one whose signature is damaged, is
 * not self-signed). Written only on success. VEXKM_ERR_NULL_PARAMETER for a
 * null der or isSelfSigned, VEXKM_ERR_NOT_INITIALIZED before VEXKM_Init;
 * DER that is not one certificate, an EC key with explicit curve parameters
 * and a key or signature algorithm the crypto layer cannot use give the
 * mapped failure's code. */
/* DER PKCS#7 signedData (version 1, no content, no signer) carrying the
 * list's certificates in list order, in new memory the caller frees with
 * VEXKM_Free. VEXKM_ERR_NULL_PARAMETER for a null list, data or length (or
 * an item without DER); a certificate that does not decode gives the mapped
 * failure's code and *data stays null. */
VEXKM_EXPORT int VEXKM_BuildPKCS7Data(const VEXKM_CertItemList* list, unsigned char** data, uint32_t* length);
VEXKM_EXPORT int VEXKM_IsSelfSignedCert(const unsigned char* der, uint32_t derLen,
                                        unsigned char* isSelfSigned);
/* Imports into the open database of handle, and exports from it. Every
 * private key is decrypted with its source's password and stored encrypted
 * under the target's; a key whose certificate or request carries another
 * public key gives VEXKM_ERR_VALIDATION_KEY_PAIR. Trust travels with each
 * item, the default-key flag does not. The first failing label ends an
 * import or export; items copied before it stay. A label in use in the
 * target gives VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL, except for a
 * certificate already stored there under that label with the same DER,
 * which counts as copied. A label the source does not hold gives
 * VEXKM_ERR_KEY_GET_BY_LABEL. A null label list means every certificate,
 * key-and-certificate, request and key item of the source (CRLs are not
 * copied). A PKCS#12 target is written once, after the last item; after a
 * failure it is written with what was copied before it. */
/* Copies the listed labels (null: all) from the key database file
 * sourceFileName, opened read-only with sourcePassword. Codes of the open
 * (VEXKM_ERR_KEYDB_NOT_EXIST, VEXKM_ERR_DATABASE_INVALID_PASSWORD ...). */
VEXKM_EXPORT int VEXKM_ImportKeys2(VEXKM_DB_HANDLE handle, const char* sourceFileName,
                                   const char* sourcePassword, VEXKM_LabelList* labelList);
/* Copies every item of the key database file sourceFileName. */
VEXKM_EXPORT int VEXKM_ImportKeyDb(VEXKM_DB_HANDLE handle, const char* sourceFileName,
                                   const char* sourcePassword);
/* "Ex": copies the one item label of sourceFileName and stores it under
 * newLabel (null or empty: its own label). */
VEXKM_EXPORT int VEXKM_ImportKeysEx2(VEXKM_DB_HANDLE handle, const char* sourceFileName,
                                     const char* sourcePassword, const char* label,
                                     const char* newLabel);
/* "ChkLabel": with checkLabels non-zero every label to be copied is looked
 * up in the target first, and one in use there gives
 * VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL with nothing copied at all; with 0
 * as VEXKM_ImportKeys2. */
VEXKM_EXPORT int VEXKM_ImportKeysChkLabel(VEXKM_DB_HANDLE handle, const char* sourceFileName,
                                          const char* sourcePassword, VEXKM_LabelList* labelList,
                                          unsigned char checkLabels);
/* Copies every item of PKCS#12 bytes (old files included: MD4 and SHA-1
 * MACs, PBES1 and the PKCS#12 PBEs, passwords as OpenSSL 1.0 encoded them).
 * Labels are the friendly names (else the certificate's subject); every
 * PKCS#12 item reads as trusted. VEXKM_ERR_INVALID_PKCS12_DATA for bytes that
 * are no PKCS#12 PFX, VEXKM_ERR_DATABASE_INVALID_PASSWORD for a wrong
 * password; the database is unchanged then. */
VEXKM_EXPORT int VEXKM_ImportKeysFromPFXData(VEXKM_DB_HANDLE handle, const unsigned char* data,
                                             uint32_t length, const char* password);
/* Imports a file, its kind chosen by the suffix of its name
 * (case-insensitive, the last path component only):
 *   .p7 .p7b .p7c .eml .smime   PKCS#7 (DER or PEM) or an S/MIME message:
 *     every certificate is stored as a CA certificate labelled with its
 *     subject (RFC 2253), trusted only when it validates to an anchor the
 *     database trusts already - a self-signed certificate of a message never
 *     becomes a trusted root by import; content that does not parse gives
 *     VEXKM_ERR_INVALID_PKCS12_DATA; the password is not used;
 *   .pem .arm .crt .cer with a PEM BEGIN line  a PEM bundle: certificates and
 *     private keys (PKCS#8 clear or encrypted with password, traditional
 *     forms), each key with its certificate; labels are the certificates'
 *     subjects, "PEM key N" for a key without one; imported untrusted;
 *   anything else  PKCS#12 as VEXKM_ImportKeysFromPFXData.
 * VEXKM_ERR_NULL_PARAMETER for a null name (or a null password for
 * PKCS#12), VEXKM_ERR_FILE_OPEN_NOT_EXIST for a missing file,
 * VEXKM_ERR_FILE_OPEN for one that cannot be read or is not a regular file,
 * VEXKM_ERR_INVALID_PKCS12_DATA for content of no such kind. */
VEXKM_EXPORT int VEXKM_ImportKeysFromPFXFile(VEXKM_DB_HANDLE handle, const char* fileName,
                                             const char* password);
/* "Ex": as VEXKM_ImportKeysFromPFXFile for PKCS#12 and PEM files, copying
 * only the item label (null: all) and storing the first copied item under
 * newLabel (null or empty: its own label). PKCS#7 files take no labels:
 * both are ignored for them. */
VEXKM_EXPORT int VEXKM_ImportKeysFromPFXFileEx(VEXKM_DB_HANDLE handle, const char* fileName,
                                               const char* password, const char* label,
                                               const char* newLabel);
/* The listed items (null: all) as PKCS#12 bytes under password, written with
 * PBES2 (PBKDF2-HMAC-SHA-256, AES-256-CBC) and an HMAC-SHA-256 MAC, as
 * OpenSSL 3 writes them (fips non-zero: the FIPS form, MACed with PBMAC1).
 * The caller frees *data with VEXKM_Free. VEXKM_ERR_NULL_PARAMETER for a null
 * pointer or an empty password (a PKCS#12 file under the empty password
 * protects nothing); *data is written only on success. */
VEXKM_EXPORT int VEXKM_ExportKeysToPFXData(VEXKM_DB_HANDLE handle, unsigned char** data,
                                           uint32_t* length, const char* password,
                                           VEXKM_LabelList* labelList, unsigned char fips);
/* Copies the listed items (null: all) into the key database file fileName:
 * an existing one is opened with password and added to; a missing one is
 * created (dbType 1 or VEXKM_DBTYPE_PKCS12: a PKCS#12 file; otherwise by the
 * name, a native database for any name but .p12/.pfx), without default CAs,
 * and removed again when the export fails. Files that hold keys have mode
 * 0600. */
VEXKM_EXPORT int VEXKM_ExportKeys(VEXKM_DB_HANDLE handle, int dbType, const char* fileName,
                                  const char* password, VEXKM_LabelList* labelList);
/* "Ex": fips non-zero creates a missing target in FIPS form. */
VEXKM_EXPORT int VEXKM_ExportKeysEx(VEXKM_DB_HANDLE handle, int dbType, const char* fileName,
                                    const char* password, VEXKM_LabelList* labelList,
                                    unsigned char fips);
/* Writes the certificate of label (a certificate item or a key with its
 * certificate) to certFileName: format 0 DER, otherwise PEM ("CERTIFICATE"
 * armour). The file is replaced whole (written aside, then renamed; mode
 * 0644); a failed export leaves no file and an old one untouched.
 * VEXKM_ERR_NULL_PARAMETER, VEXKM_ERR_KEY_GET_BY_LABEL,
 * VEXKM_ERR_FILE_OPEN_TO_WRITE, VEXKM_ERR_FILE_WRITE. */
VEXKM_EXPORT int VEXKM_ExportCert(VEXKM_DB_HANDLE handle, const char* label, const char* certFileName,
                                  unsigned char format);
/* (end of import and export) */

#ifdef __cplusplus
}
#endif

#endif /* VEXKM_H */
