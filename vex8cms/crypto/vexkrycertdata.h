// The fields of a certificate and of a public key as numbered attribute
// elements (getCertData, getSpkiData): what a caller shows or compares
// without an ASN.1 decoder of its own. The numbers are the key-management
// library's attribute ids (vexkm.h keeps the same table for its callers).
//
// Text values are UTF-8 (or ASCII) without a terminator; byte values are as
// described per id. Integers of keys are unsigned big-endian magnitudes
// without leading zero octets.
#pragma once
#include <cstdint>
#include <vector>

#include "vexbuffer.h"

namespace VEXCertData {
enum Id : int32_t {
  // certificate (getCertData)
  CERT_DER = 1,             // the certificate DER
  VERSION = 2,              // text "1", "2" or "3"
  SERIAL_NUMBER = 3,        // text: upper-case hex, as openssl x509 -serial ("-" before a negative)
  SIGNATURE_ALG_OID = 4,    // text: dotted OID of the signature algorithm
  SIGNATURE_ALG_NAME = 5,   // text: its name as openssl x509 -text shows it
  ISSUER = 6,               // text: issuer name, RFC 2253
  SUBJECT = 7,              // text: subject name, RFC 2253
  NOT_BEFORE = 8,           // text: as openssl x509 -text shows it ("Jan  2 03:04:05 2026 GMT")
  NOT_AFTER = 9,            // text: likewise
  PUBLIC_KEY_INFO = 10,     // SubjectPublicKeyInfo DER
  SIGNATURE = 11,           // the signature value's octets
  EXTENSION = 12,           // one per extension, in order: the Extension DER
  ISSUER_DER = 13,          // issuer Name DER
  SUBJECT_DER = 14,         // subject Name DER
  // public key (getSpkiData)
  KEY_ALG_OID = 100,        // text: dotted OID of the key algorithm
  KEY_ALG_NAME = 101,       // text: its name as openssl shows it ("rsaEncryption")
  KEY_SIZE = 102,           // text: size in bits, decimal
  RSA_MODULUS = 110,        // n
  RSA_EXPONENT = 111,       // e
  EC_CURVE = 120,           // text: the named curve's short name ("prime256v1")
  EC_POINT = 121,           // the public point octets (uncompressed or as given)
  FFC_P = 130,              // DSA and Diffie-Hellman domain: p
  FFC_Q = 131,              // q (absent for PKCS#3 Diffie-Hellman)
  FFC_G = 132,              // g
  FFC_PUBLIC = 133,         // the public value y
};

struct Element {
  int32_t id;
  VEXBuffer value;
  bool text;  // a text value (the library hands it out NUL-terminated)
};
using Elements = std::vector<Element>;

// Appends the certificate's elements and then its public key's (through
// getSpkiData). DER that is not exactly one certificate raises
// VEXASNException (ASN_DECODE_ERROR); a key OpenSSL cannot read adds only
// the key algorithm elements.
void getCertData(const VEXBuffer& certificateDer, Elements& out);
// Appends the elements of a SubjectPublicKeyInfo DER: algorithm, size and
// the key's own numbers for RSA, EC, DSA and Diffie-Hellman keys. Raises
// VEXASNException (ASN_DECODE_ERROR) for DER that is not one.
void getSpkiData(const VEXBuffer& subjectPublicKeyInfoDer, Elements& out);
}  // namespace VEXCertData
