// Error numbers carried by the companion library's exceptions.
// The key-management library maps them to its own codes; only the numbers are
// part of that contract, the names are this library's.
#pragma once

namespace VEXErr {
// General (571xxx)
constexpr long APPEND_FAILED = 571001;        // an element cannot be appended / no memory
constexpr long INVALID_ARGUMENT = 571002;     // wrong argument or text not accepted
constexpr long UNSUPPORTED_OPTION = 571004;
constexpr long MUTEX_CREATE = 571005;
constexpr long MUTEX_LOCK = 571006;
constexpr long MUTEX_UNLOCK = 571007;
constexpr long MUTEX_DESTROY = 571008;
constexpr long THREAD_CREATE = 571009;
constexpr long THREAD_WAIT = 571010;
constexpr long LOAD_LIBRARY = 571011;
constexpr long LOAD_SYMBOL = 571012;
constexpr long NOT_INITIALIZED = 571014;
constexpr long SUBTREE_APPEND = 571015;
constexpr long SHARED_POINTER = 571016;        // reference-counted pointer misuse, text notation
// Crypto (572xxx)
constexpr long CRYPTO_GENERAL = 572001;
constexpr long CRYPTO_ENGINE = 572002;
constexpr long CRYPTO_ALGORITHM = 572003;
constexpr long CRYPTO_ALGORITHM_PARAMS = 572004;
constexpr long CRYPTO_ALGORITHM_MODE = 572005;
constexpr long CRYPTO_UNSUPPORTED_ALGORITHM = 572006;
constexpr long CRYPTO_KEY = 572007;
constexpr long CRYPTO_ENCRYPT = 572008;
constexpr long CRYPTO_DECRYPT = 572009;
constexpr long CRYPTO_KEYGEN = 572010;
constexpr long CRYPTO_RANDOM = 572011;
constexpr long CRYPTO_DIGEST = 572012;
constexpr long CRYPTO_DIGEST_INIT = 572013;
constexpr long CRYPTO_SIGN = 572014;
constexpr long CRYPTO_VERIFY = 572015;
constexpr long CRYPTO_PROVIDER = 572016;
constexpr long CRYPTO_FIPS = 572017;
constexpr long CRYPTO_KEY_SIZE = 572018;
constexpr long CRYPTO_PADDING = 572019;
// Data stores and databases (574xxx)
constexpr long DB_GROUP_FIRST = 574000;
constexpr long DB_GROUP_END = 575000;  // the first number after the group
constexpr bool isDbGroup(long n) { return n >= DB_GROUP_FIRST && n < DB_GROUP_END; }
constexpr long DB_OPEN = 574001;
constexpr long DB_NOT_OPENED = 574002;
constexpr long DB_RE_OPEN = 574003;
constexpr long DB_CREATE = 574004;
constexpr long DB_DELETE = 574005;
constexpr long DB_NO_STORE = 574006;           // no store could be made
constexpr long DB_GENERAL = 574007;
constexpr long DB_READ = 574008;
constexpr long DB_WRITE = 574009;
constexpr long DB_BUSY = 574010;
constexpr long DB_TABLE_CORRUPT = 574012;
constexpr long DB_TABLE_CORRUPT_2 = 574013;    // further damaged-table numbers
constexpr long DB_TABLE_CORRUPT_3 = 574014;
constexpr long DB_TABLE_CORRUPT_4 = 574015;
constexpr long DB_INVALID_PASSWORD = 574016;
constexpr long DB_INVALID_FILE_TYPE = 574017;
constexpr long DB_CORRUPT = 574019;
constexpr long DB_DUPLICATE_RECORD_ID = 574020;
constexpr long DB_DUPLICATE_LABEL = 574021;
constexpr long DB_DUPLICATE_SIGNATURE = 574022;
constexpr long DB_DUPLICATE_UNSIGNED_CERT = 574023;
constexpr long DB_DUPLICATE_ISSUER_SERIAL = 574024;
constexpr long DB_DUPLICATE_PUBLIC_KEY = 574025;
constexpr long DB_DUPLICATE_UNSIGNED_CRL = 574026;
constexpr long DB_TABLE_CORRUPT_5 = 574027;
constexpr long DB_TABLE_CORRUPT_6 = 574028;
// Native key database engine (the numbers above it raises are listed in
// vex8cms/doc/native-database.md).
constexpr long DB_TABLE_NOT_FOUND = 574029;    // a companion database of the set is absent
constexpr long DB_ALREADY_EXISTS = 574030;
constexpr long DB_NOT_EXIST = 574031;
// Validation (575xxx, VALIDATION_GENERAL to VALIDATION_LAST). Each number is
// named after the library code it maps to; where several map to one code
// they are numbered in order.
constexpr long VALIDATION_GENERAL = 575000;
constexpr long VALIDATION_UNKNOWN = 575001;            // an unknown failure
constexpr long VALIDATION_ASN = 575002;
constexpr long VALIDATION_CRYPTO = 575003;
constexpr long VALIDATION_DATABASE = 575004;
constexpr long VALIDATION_ROOT_NOT_TRUSTED = 575009;
constexpr long VALIDATION_INVALID_CHAIN = 575010;
constexpr long VALIDATION_SIGNATURE = 575011;
constexpr long VALIDATION_SIGNATURE_2 = 575012;
constexpr long VALIDATION_WRONG_VERSION = 575013;
constexpr long VALIDATION_WRONG_VERSION_2 = 575014;
constexpr long VALIDATION_WRONG_VERSION_3 = 575015;
constexpr long VALIDATION_VALIDITY = 575016;
constexpr long VALIDATION_VALIDITY_2 = 575017;
constexpr long VALIDATION_VALIDITY_PERIOD = 575018;
constexpr long VALIDATION_UNKNOWN_CRITICAL_EXTENSION = 575019;
constexpr long VALIDATION_DUPLICATE_EXTENSIONS = 575020;
constexpr long VALIDATION_ISSUER_ALTERNATIVE_NAME = 575024;
constexpr long VALIDATION_BASIC_CONSTRAINTS = 575025;
constexpr long VALIDATION_PATHLENGTH_WITH_NONCA = 575026;
constexpr long VALIDATION_BASIC_CONSTRAINTS_2 = 575027;
constexpr long VALIDATION_MISSING_REQUIRED_EXTENSIONS = 575028;
constexpr long VALIDATION_BASIC_CONSTRAINTS_3 = 575029;
constexpr long VALIDATION_SUBJECT_ALTERNATIVE_NAME = 575030;
constexpr long VALIDATION_INVALID_CHAIN_2 = 575031;
constexpr long VALIDATION_CERT_REVOKED = 575032;
constexpr long VALIDATION_UNRECOGNIZED_DISTRIBUTION_POINT = 575033;
constexpr long VALIDATION_NAME_CHAINING_FAILED = 575034;
constexpr long VALIDATION_CERT_NOT_IN_CHAIN = 575035;
constexpr long VALIDATION_VER_EXCLUDES_CRIT_EXTNS = 575038;
constexpr long VALIDATION_MISSING_ISSUING_DIST_POINT_NAME = 575042;
constexpr long VALIDATION_DIST_PTS_DONT_MATCH = 575043;
constexpr long VALIDATION_NO_AVAILABLE_CRL_DATASOURCE = 575044;
constexpr long VALIDATION_NULL_CA_SUBJECT = 575045;
constexpr long VALIDATION_NAMES_DONT_CHAIN = 575046;
constexpr long VALIDATION_MISSING_SUBJECTALTNAME = 575047;
constexpr long VALIDATION_UNIQUEID_MISMATCH = 575048;
constexpr long VALIDATION_NAME_NOT_PERMITTED = 575049;
constexpr long VALIDATION_NAME_EXCLUDED = 575050;
constexpr long VALIDATION_BASIC_CONSTRAINTS_4 = 575051;
constexpr long VALIDATION_NAME_CONSTRAINTS_NOT_CRITICAL = 575052;
constexpr long VALIDATION_NAME_CONSTRAINTS_MIN_NOT_ZERO = 575053;
constexpr long VALIDATION_NAME_CONSTRAINTS_MAX_PRESENT = 575054;
constexpr long VALIDATION_UNSUPPORTED_NAME_CONSTRAINT = 575055;
constexpr long VALIDATION_EMPTY_POLICY_CONSTRAINTS = 575056;
constexpr long VALIDATION_BAD_CERT_POLICIES = 575057;
constexpr long VALIDATION_CERT_POLICIES_NOT_ACCEPTABLE = 575058;
constexpr long VALIDATION_BAD_ACCEPTABLE_POLICIES = 575059;
constexpr long VALIDATION_POLICY_MAPPINGS_CRITICAL = 575060;
constexpr long VALIDATION_LAST = 575999;
// Directories (576xxx), PKCS#11 (577xxx)
constexpr long LDAP_CONNECT = 576002;  // the server cannot be reached (or went away)
constexpr long LDAP_QUERY_ENTRY = 576004;
constexpr long LDAP_USER_NOT_FOUND = 576008;
constexpr long LDAP_INVALID_PASSWORD = 576009;
constexpr long PKCS11_INVALID_PIN = 577007;
constexpr long PKCS11_DUPLICATE_SIGNATURE = 577010;
constexpr long PKCS11_DUPLICATE_PUBLIC_KEY = 577011;
constexpr long PKCS11_DUPLICATE_UNSIGNED_CERT = 577012;
constexpr long PKCS11_DUPLICATE_ISSUER_SERIAL = 577013;
constexpr long PKCS11_PIN_INCORRECT = 577014;
constexpr long PKCS11_FUNCTION_FAILED = 577903;
constexpr long PKCS11_OBJECT_FUNCTION_FAILED = 577905;  // a token object's operation failed
constexpr long PKCS11_FUNCTION_FAILED_2 = 577909;       // further token function failures
constexpr long PKCS11_FUNCTION_FAILED_3 = 577910;
// PKCS#11 modules, slots and token objects (577xxx, token layer)
constexpr long PKCS11_LOAD_MODULE = 577001;        // the module file cannot be loaded
constexpr long PKCS11_NO_FUNCTION_LIST = 577002;   // no usable C_GetFunctionList
constexpr long PKCS11_INITIALIZE = 577003;         // C_Initialize refused
constexpr long PKCS11_FUNCTION_MISSING = 577004;   // the module lacks a function the call needs
constexpr long PKCS11_SLOT_INVALID = 577005;
constexpr long PKCS11_TOKEN_NOT_PRESENT = 577006;
constexpr long PKCS11_PIN_LOCKED = 577008;
constexpr long PKCS11_DUPLICATE_LABEL = 577009;
constexpr long PKCS11_SESSION = 577015;            // a session cannot be opened or used
constexpr long PKCS11_OBJECT_NOT_FOUND = 577016;
constexpr long PKCS11_READ_ONLY = 577017;          // the token or session refuses writes
constexpr long PKCS11_ATTRIBUTE = 577018;
constexpr long PKCS11_MECHANISM = 577019;
constexpr long PKCS11_KEY = 577020;
constexpr long PKCS11_NOT_LOGGED_IN = 577021;
constexpr long PKCS11_GENERAL = 577900;            // any other return value of the module
// Crypto layer: numbers of other groups that the crypto classes raise.
constexpr long KRY_BAD_PASSWORD = 574016;       // a password-based decryption failed
constexpr long KRY_DER_DECODE = 0x04E80001;     // DER given to the crypto layer is malformed
// ASN.1 statuses (0x04E8xxxx); the full list is VEXASNStatus in vexasnstatus.h.
constexpr long ASN_BASE = 0x04E80000;
constexpr long ASN_FIRST = 0x04E80001;           // first generic codec status
constexpr long ASN_BAD_PARAMETER = 0x04E80005;   // index out of range, bad argument
constexpr long ASN_LAST_GENERIC = 0x04E8001A;    // last generic codec status
constexpr long ASN_WRONG_PASSWORD = 0x04E80022;
constexpr long ASN_INVALID_DATE = 0x04E80023;
}  // namespace VEXErr
