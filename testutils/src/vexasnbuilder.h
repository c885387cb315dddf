// X.509 extensions from the seven comma-and-blank separated text lists, the
// general-name setters shared with the value notation, the extension
// descriptors of the notation, and the extension printer.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "vexasn.h"
#include "vexbuffer.h"
#include "vexstring.h"

// Value kinds of a text alternative of a general name.
enum VEXGeneralNameKind : int {
  VEXGN_KIND_C = 0,
  VEXGN_KIND_IA5 = 2,
  VEXGN_KIND_BMP = 3,
  VEXGN_KIND_UNIVERSAL = 4,
  VEXGN_KIND_UTF8 = 5,
};

// One general name as read from the value notation.
struct GeneralNameData {
  VEXBuffer value;         // text, octets, arcs (4 bytes each) or string bytes
  VEXBuffer otherNameOID;  // DER of the otherName type identifier (choice 0)
  int choice = 0;          // general-name alternative, 0 otherName .. 7 registeredID
  int kind = 0;            // value kind (VEXGeneralNameKind)
};

// A name list of the value notation.
struct GeneralNamesData {
  bool critical = false;
  std::vector<GeneralNameData> names;
};

// One extension in the making: identifier and value as DER.
struct ExtensionDER {
  bool critical = false;
  VEXBuffer oid;    // DER of the extension identifier
  VEXBuffer value;  // DER of the extension's value
};
using ExtensionDERList = std::vector<ExtensionDER>;

// Appends the extensions the seven lists describe (basicConstraints, keyUsage,
// extKeyUsage, certificatePolicies, subjectAltName, in that order) to the list;
// throws on the first error. An extension the list already holds is not made
// again from a list: that is an error (VEXErr::INVALID_ARGUMENT with the list's
// prefix text).
void buildExtensionsFromText(VEXASNx509Extensions& exts, const VEXString& caFlag,
                             const VEXString& keyUsage, const VEXString& extKeyUsage,
                             const VEXString& policies, const VEXString& emailAddrs,
                             const VEXString& dnsNames, const VEXString& ipAddrs);

// The prefix followed by the text.
VEXString prefixText(const char* prefix, const VEXString& text);

// Selects the alternative (0 otherName .. 7 registeredID) and stores the
// value: text by kind for 1, 2, 5; an RFC 2253 name for 3; octets for 6;
// arcs of 4 bytes for 7. E-mail, DNS and URI names must be IA5 text.
void setGeneralNameValue(VEXASNGeneralName& name, const VEXASNCBuffer& value, unsigned alternative,
                         int kind);
// Stores a notation record into a general name.
void setGeneralNameFromRecord(VEXASNGeneralName& name, const GeneralNameData& rec);
// Appends one element per record, in order.
void fillGeneralNames(VEXASNSequenceOf<VEXASNGeneralName>& names, const GeneralNamesData& recs);

// Parses RFC 2253 text into the name (RDNs in DER order: the last written
// first). Throws VEXErr::INVALID_ARGUMENT "name" for text that is not a name.
// With mailAlias the attribute name "MAIL" (any case, the whole name only)
// stands for the e-mail address attribute, as "E" and "EMAIL" always do.
void setRFC2253NameText(VEXASNx500Name& name, std::string_view text, bool mailAlias = false);

// Extension descriptors.
void addExtension(ExtensionDERList& list, const VEXASNObjectID& oid, const VEXASNObject& value,
                  bool critical);
void addExtensionFromArcs(ExtensionDERList& list, const unsigned long* arcs, unsigned count,
                          const VEXASNObject& value, bool critical);
// Appends the descriptors to an extension list; an identifier the list
// already holds is refused (VEXErr::INVALID_ARGUMENT).
void appendExtensions(VEXASNx509Extensions& exts, const ExtensionDERList& list);

// ---- printer ----------------------------------------------------------------
void printExtensions(std::ostream& os, const VEXASNx509Extensions& exts);
int printGeneralName(std::ostream& os, const VEXASNGeneralName& name);
int printGeneralNames(std::ostream& os, const VEXASNSequenceOf<VEXASNGeneralName>& names);
int printGeneralSubtree(std::ostream& os, const VEXASNSequenceOf<VEXASNGeneralSubtree>& subtrees);
