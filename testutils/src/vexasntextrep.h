// The brace-and-keyword value notation: readers that fill ASN.1 objects
// (or the records of vexasnbuilder.h) from a text stream.
//
// Tokens are blank-delimited words; braces and keywords ("Choice=") are tokens
// of their own. Every reader takes the stream and the current token (one token
// of look-ahead shared with its caller): a reader that starts a group reads its
// "{" itself, and on return the current token holds the first token after what
// the reader consumed. Errors are VEXException VEXErr::SHARED_POINTER with one
// of the texts below (ASN.1 statuses as VEXASNException):
//   "Syntax error found."  "Failed to read the line."  "Unknown General Name choice."
//   "OtherName requires OID."  "Unknown string type."
//   "Must use C string for IPAddress or RegisteredID."  "Invalid hex representation."
//   "Bad Policy:" + word
#pragma once
#include <istream>

#include "vexasn.h"
#include "vexasnbuilder.h"
#include "vexbuffer.h"
#include "vexstring.h"

// Reads the next token into tok (empty at the end of the input).
void nextToken(std::istream& is, VEXString& tok);

// Object identifiers: dotted arcs ("1.2.3", separated by "." or "," or blanks)
// or one identifier name. Malformed arcs (an empty arc, a trailing separator, a
// negative arc or one above 2^32-1) raise VEXErr::INVALID_ARGUMENT; a name that
// is not known raises VEXErr::SHARED_POINTER "Bad Policy:" + name. The arcs are
// appended as 4-byte values in machine order; rest receives the token that
// follows.
void readOIDArcs(VEXBuffer& arcs, std::istream& is, VEXString& rest);
void readObjectIDText(VEXASNObjectID& oid, std::istream& is, VEXString& rest);

// One or more hexadecimal tokens; the first is always taken as hexadecimal.
VEXBuffer readHexText(std::istream& is, VEXString& tok);
bool isHexToken(const VEXString& tok);
// "true"/"yes" give true, "false"/"no" false, in any letter case.
bool readBoolText(std::istream& is, VEXString& tok);
unsigned readUnsignedText(std::istream& is, VEXString& tok);
// One identifier name or dotted text; an unknown name is an error.
void readNamedObjectIDText(VEXASNObjectID& oid, std::istream& is, VEXString& tok);

void readGeneralNameText(GeneralNameData& rec, std::istream& is, VEXString& tok);
void readGeneralNamesText(GeneralNamesData& recs, std::istream& is, VEXString& tok);

void readTimeText(VEXASNPelorTime& t, std::istream& is, VEXString& tok);
void readValidityText(VEXASNValidity& v, std::istream& is, VEXString& tok);
void readGeneralSubtreeText(VEXASNSequenceOf<VEXASNGeneralSubtree>& subtrees, std::istream& is,
                            VEXString& tok);
void readDirectoryStringText(VEXASNx500Name& name, std::istream& is, VEXString& tok);
void readPSSParamsText(VEXASNRSASSAPssParms& p, std::istream& is, VEXString& tok);
void readFullNameText(VEXASNDistributionPointName& dpn, std::istream& is, VEXString& tok);

// Extension groups: when tok is not the reader's keyword they return false
// and consume nothing; otherwise they append one descriptor.
bool readAuthorityKeyIDText(ExtensionDERList& list, std::istream& is, VEXString& tok);
bool readIssuerAltNameText(ExtensionDERList& list, std::istream& is, VEXString& tok);
bool readExtensionText(ExtensionDERList& list, std::istream& is, VEXString& tok);
