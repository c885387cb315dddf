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
// Native key database engine (the numbers above it raises are listed in
// vex8cms/doc/native-database.md).
constexpr long DB_TABLE_NOT_FOUND = 574029;    // a companion database of the set is absent
constexpr long DB_ALREADY_EXISTS = 574030;
constexpr long DB_NOT_EXIST = 574031;
// Validation (575xxx), directories (576xxx), PKCS#11 (577xxx)
constexpr long VALIDATION_GENERAL = 575000;
constexpr long LDAP_QUERY_ENTRY = 576004;
constexpr long LDAP_USER_NOT_FOUND = 576008;
constexpr long LDAP_INVALID_PASSWORD = 576009;
constexpr long PKCS11_INVALID_PIN = 577007;
constexpr long PKCS11_PIN_INCORRECT = 577014;
constexpr long PKCS11_FUNCTION_FAILED = 577903;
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
