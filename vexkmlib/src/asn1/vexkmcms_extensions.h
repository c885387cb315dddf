// Extensions of a certificate, request or CRL from the caller's extension
// record: ready-made DER plus the seven text lists.
#pragma once
#include <cstdint>

class VEXASNx509Extensions;

// The caller's extension record, fields in this order.
struct VEXKM_ExtensionRecord {
  const char* caFlag;           // "true" or "false": basicConstraints
  const char* emailList;        // subjectAltName rfc822Name entries
  const char* ipList;           // subjectAltName iPAddress entries
  const char* dnsList;          // subjectAltName dNSName entries
  const char* keyUsageList;     // keyUsage words
  const char* extKeyUsageList;  // key-purpose words or dotted identifiers
  const char* policyList;       // "any" or dotted identifiers
  uint32_t reserved;            // not read
  const unsigned char* extensionsDer;  // DER of an extension list, or null
  uint32_t extensionsDerLength;
};

// Decodes the record's DER (when pointer and length are both non-zero) into
// the list, then appends the extensions of the text lists. Throws: a DER
// that does not decode (VEXASNException with the status), an extension the
// DER holds twice (VEXErr::INVALID_ARGUMENT), and every error of the text lists.
void KMCMS_BuildExtensions(VEXASNx509Extensions& exts, const VEXKM_ExtensionRecord* record);
