// Status numbers of the ASN.1 codec (0x04E8xxxx). Every decode, encode and
// setter of the VEXASN* classes returns 0 or one of these; VEXASNUtility
// throws them inside a VEXASNException. The key-management layer maps
// 0x04E80001..0x04E8001A to its generic ASN.1 code, BAD_PARAMETER to its
// parameter code, WRONG_PASSWORD and INVALID_DATE to their own codes.
#pragma once

namespace VEXASNStatus {
constexpr int OK = 0;
constexpr int DECODE_ERROR = 0x04E80001;       // malformed encoding (generic)
constexpr int TRUNCATED = 0x04E80002;          // header or contents run past the input
constexpr int BAD_TAG = 0x04E80003;            // tag or class not the expected one
constexpr int BAD_LENGTH = 0x04E80004;         // non-minimal or reserved length form
constexpr int BAD_PARAMETER = 0x04E80005;      // index out of range, bad argument
constexpr int VALUE_MISSING = 0x04E80006;      // mandatory member absent
constexpr int BAD_VALUE = 0x04E80007;          // contents not in DER form for the type
constexpr int TRAILING_DATA = 0x04E80008;      // bytes left after the last member
constexpr int TOO_DEEP = 0x04E80009;           // nesting deeper than the codec allows
constexpr int NO_PROGRESS = 0x04E8000A;        // a list element consumed no bytes
constexpr int INTEGER_OVERFLOW = 0x04E8000B;   // value does not fit the requested type
constexpr int BAD_STRING = 0x04E8000C;         // character outside the string's code set
constexpr int NOT_SELECTED = 0x04E8000D;       // CHOICE without a selected alternative
constexpr int POLYMORPHIC_IMPLICIT = 0x04E8000E;  // implicit tag on an untagged type
constexpr int SET_ORDER = 0x04E8000F;          // SET OF elements not in DER order
constexpr int BAD_TIME = 0x04E80010;           // time text not in the DER form
constexpr int INDEFINITE_LENGTH = 0x04E80011;  // indefinite length (BER only)
constexpr int BAD_CONSTRUCTION = 0x04E80012;   // constructed/primitive bit wrong for the type
constexpr int DEFAULT_ENCODED = 0x04E80013;    // a DEFAULT value was encoded explicitly
constexpr int REGISTRATION_FAILED = 0x04E80014;  // a child cannot be registered
constexpr int CONTENT_TYPE_MISMATCH = 0x04E80015;  // content does not match its type OID
constexpr int NO_VALUE = 0x04E80016;           // reading a value that was never set
constexpr int EMPTY_NOT_PERMITTED = 0x04E80017;  // empty list where one element is required
constexpr int UNKNOWN_OID = 0x04E80018;        // identifier name not known
constexpr int ENCODING_ERROR = 0x04E80019;     // value cannot be encoded
constexpr int WRONG_PASSWORD = 0x04E80022;     // decryption with a wrong password
constexpr int INVALID_DATE = 0x04E80023;       // impossible calendar date or time out of range

// Text for a status (for traces and exception texts).
const char* text(int status);
}  // namespace VEXASNStatus
