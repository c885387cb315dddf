// Helpers over the ASN.1 object model. The throwing forms raise a
// VEXASNException carrying the codec status (vexasnstatus.h).
#pragma once
#include <string>

#include "vexasnkeydb.h"
#include "vexasnpkcs7.h"
#include "vexbuffer.h"
#include "vexstring.h"

class VEXKRYKey;
class VEXKRYCompositeAlgorithmFactory;

class VEXASNUtility {
 public:
  // DER of an object (its received bytes while unchanged).
  static VEXBuffer getDEREncoding(const VEXASNObject& obj);
  static void getDEREncoding(const VEXASNObject& obj, VEXBuffer& out);
  // Decodes DER into obj; the whole buffer must be one value of obj's type
  // (zero bytes leave an OPTIONAL object absent).
  static void setDEREncoding(const VEXASNCBuffer& der, VEXASNObject& obj);
  // Status forms of the two (no exception).
  static int encode(const VEXASNObject& obj, VEXASNBuffer& out);
  static int decode(const VEXASNCBuffer& der, VEXASNObject& obj);
  // Copies src into dst through DER.
  static void copy(const VEXASNObject& src, VEXASNObject& dst);

  // Sets a UTF8String from a NUL-terminated UTF-8 text.
  static void setUTF8String(VEXASNUTF8String& s, const char* text);
  // Text (UTF-8) of a string, label, directory string, or an ANY holding a
  // string; other objects give their display form.
  static VEXString getAsString(const VEXASNObject& obj);
  static void getAsString(const VEXASNObject& obj, VEXString& out);

  // Integer from an unsigned big-endian magnitude; octet string from bytes.
  static void setASNInteger(VEXASNInteger& i, const VEXBuffer& magnitude);
  static void setASNOctetString(VEXASNOctetString& o, const VEXBuffer& bytes);

  // Extension look-up and replacement in a list.
  static VEXASNx509Extension* getExtension(const VEXASNx509Extensions& list,
                                           const unsigned long* arcs, unsigned count);
  // Sets the extension with that identifier to value's DER (appending it
  // when the list has none).
  static void setExtension(VEXASNx509Extensions& list, const unsigned long* arcs, unsigned count,
                           const VEXASNObject& value, bool critical);
  // Every extension of src replaces the one with its identifier in target
  // or is appended to it.
  static void mergeExtensions(const VEXASNx509Extensions& src, VEXASNx509Extensions& target);
  // Extensions of a request's extensionRequest attribute (empty list when
  // there is none).
  static void extensionsFromAttributes(const VEXASNAttributes& attrs, VEXASNx509Extensions& out);
  static void getIssuerAndSerialNumber(const VEXASNx509Certificate& cert,
                                       VEXASNIssuerAndSerialNumber& out);
  static std::string getRFC2253String(const VEXASNx500Name& name, bool reverse = false,
                                      int type = 5);
  // Fill a name from RFC 2253 text (UTF-8 in a buffer / a C string); throw
  // on text that does not parse.
  static void setRFC2253Name(VEXASNx500Name& name, const VEXASNCBuffer& text, int type = 5,
                             bool reverse = false);
  static void setRFC2253CName(VEXASNx500Name& name, const char* text, bool reverse = false);

  // Builds and signs a revocation list (RFC 5280 section 5): TBSCertList
  // with version (1 for v2), signature and the outer signatureAlgorithm
  // both algId, issuer, thisUpdate, nextUpdate, the revoked entries (left
  // out when the list is empty) and the list's extensions (left out when
  // empty), signed with privateKey. Throws the codec's and the signer's
  // exceptions.
  static void buildCRL(const VEXKRYKey& privateKey, const VEXASNx500Name& issuer,
                       const VEXASNPelorTime& thisUpdate,
                       const VEXKRYCompositeAlgorithmFactory& factory, int version,
                       const VEXASNPelorTime& nextUpdate, const VEXASNAlgorithmID& algId,
                       const VEXASNRevokedCertificates& revoked,
                       const VEXASNx509Extensions& crlExtensions, VEXASNCertificateList& crl);

  // Throws a VEXASNException with status when status is not 0.
  static void check(int status, const char* file, int line);
};
