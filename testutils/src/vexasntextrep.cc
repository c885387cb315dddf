// Value notation: tokens, identifiers, hexadecimal bytes, words, general
// names and the extension groups.
#include "vexasntextrep.h"

#include <cstring>
#include <limits>
#include <string>

#include "vexasnwords.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexutility_text.h"

namespace {
constexpr const char* kSrc = "testutils/src/vexasntextrep";
constexpr const char* kSyntax = "Syntax error found.";
constexpr const char* kLine = "Failed to read the line.";

// The line comes from the caller, so the exception names the failing check and not this helper.
// Being noreturn, it lets a caller such as readBoolText end a branch here without assigning a
// result.
[[noreturn]] void fail(int line, const std::string& text) {
  throw VEXException(kSrc, line, VEXErr::SHARED_POINTER, text);
}

// Zero is the success status; any other value is thrown together with the caller's line.
void checkASN(int status, int line) {
  if (status != 0) throw VEXASNException(kSrc, line, status);
}

// Only compares: the token must already have been read, and the caller reads on afterwards. At the
// end of the input the token is empty, so a missing brace or keyword fails here.
void expect(const VEXString& tok, const char* word, int line) {
  if (!(tok == word)) fail(line, kSyntax);
}

// Adds four bytes for each arc; readObjectIDText relies on that width when it divides the length
// by 4.
void appendArc(VEXBuffer& arcs, uint32_t a) { arcs.append(&a, sizeof a); }

// The text after "Value=": blanks skipped, up to the end of the line, which
// must be there.
std::string readLineValue(std::istream& is, int line) {
  while (is.peek() == ' ' || is.peek() == '\t') is.get();
  std::string s;
  // getline takes everything up to the newline, so a closing brace on the same line would become
  // part of the value. A last line without its newline sets eof and is refused.
  if (!std::getline(is, s) || is.eof()) fail(line, kLine);
  // Input with CR LF line ends leaves a carriage return, which would otherwise enter the value and
  // hide a closing quote from unquote.
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

// Strips one outer pair of quotes and resolves no escapes. A lone quote, or a closing quote
// followed by blanks, leaves the text as it is.
std::string unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}
}  // namespace

void nextToken(std::istream& is, VEXString& tok) {
  std::string s;
  // Clearing at the end of the input matters to the group loops: an empty token is neither "}" nor
  // a keyword, so they fail instead of repeating forever.
  if (is >> s) tok = VEXString(std::move(s));
  else tok.clear();
}

void readOIDArcs(VEXBuffer& arcs, std::istream& is, VEXString& rest) {
  while (is.peek() == ' ' || is.peek() == '\t') is.get();
  int c = is.peek();
  // A minus sign takes the numeric path too, so a negative arc is reported as a bad identifier and
  // not as an unknown name.
  if ((c >= '0' && c <= '9') || c == '-') {
    std::vector<uint32_t> v;
    if (VEXUtility::readDottedArcs(is, v) != VEXUtility::ArcStatus::OK)
      throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "Bad object identifier.");
    // Arcs are appended, so whatever the buffer already holds stays in front. For 1.2.3 this adds
    // 12 bytes.
    for (uint32_t a : v) appendArc(arcs, a);
    nextToken(is, rest);
    return;
  }
  std::string word;
  if (!(is >> word)) fail(__LINE__, kLine);
  std::vector<unsigned long> v;
  if (!VEXASNOID::arcs_of(word.c_str(), v)) fail(__LINE__, "Bad Policy:" + word);
  for (unsigned long a : v) appendArc(arcs, static_cast<uint32_t>(a));
  nextToken(is, rest);
}

void readObjectIDText(VEXASNObjectID& oid, std::istream& is, VEXString& rest) {
  VEXBuffer bytes;
  readOIDArcs(bytes, is, rest);
  std::vector<unsigned long> arcs(bytes.length() / 4);
  for (size_t i = 0; i < arcs.size(); ++i) {
    uint32_t a;
    // The arcs are copied out because the byte buffer need not be aligned for uint32_t, and then
    // widened to the unsigned long that set_value is given.
    std::memcpy(&a, bytes.data() + 4 * i, 4);
    arcs[i] = a;
  }
  checkASN(oid.set_value(arcs.data(), static_cast<unsigned>(arcs.size())), __LINE__);
}

bool isHexToken(const VEXString& tok) { return VEXUtility::isHexString(tok.str()); }

VEXBuffer readHexText(std::istream& is, VEXString& tok) {
  VEXBuffer out;
  nextToken(is, tok);
  // The body runs before the test, so the first token must convert or the read fails, while a
  // later token that is not hexadecimal just ends the value and stays in tok for the caller.
  do {
    std::string t = tok.str();
    if (t.empty()) fail(__LINE__, "Invalid hex representation.");
    // Each token is padded by itself: ABC becomes 0ABC, which is the two bytes 0A BC.
    if (t.size() % 2 != 0) t.insert(t.begin(), '0');
    size_t n = VEXUtility::hexStringToBinary(t, out);
    // Two digits for each converted byte must account for the whole token, so a token converted
    // only in part is refused.
    if (n * 2 != t.size()) fail(__LINE__, "Invalid hex representation.");
    nextToken(is, tok);
  } while (isHexToken(tok));
  return out;
}

bool readBoolText(std::istream& is, VEXString& tok) {
  nextToken(is, tok);
  bool v;
  if (tok.equalsIgnoreCase("true") || tok.equalsIgnoreCase("yes")) v = true;
  else if (tok.equalsIgnoreCase("false") || tok.equalsIgnoreCase("no")) v = false;
  else fail(__LINE__, kSyntax);
  nextToken(is, tok);
  return v;
}

unsigned readUnsignedText(std::istream& is, VEXString& tok) {
  nextToken(is, tok);
  const std::string& t = tok.str();
  // Ten digits at most keep stoull within range, and the digit test rules out signs and prefixes.
  // Ten digits can still exceed a 32-bit unsigned, as 4294967296 does; the comparison with the
  // maximum catches that.
  if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos)
    fail(__LINE__, kLine);
  unsigned long long v = std::stoull(t);
  if (v > std::numeric_limits<unsigned>::max()) fail(__LINE__, kLine);
  nextToken(is, tok);
  return static_cast<unsigned>(v);
}

void readNamedObjectIDText(VEXASNObjectID& oid, std::istream& is, VEXString& tok) {
  nextToken(is, tok);
  std::vector<unsigned long> arcs;
  if (tok.empty() || !VEXASNOID::arcs_of(tok.c_str(), arcs)) fail(__LINE__, kSyntax);
  checkASN(oid.set_value(arcs.data(), static_cast<unsigned>(arcs.size())), __LINE__);
  nextToken(is, tok);
}

// The parts come in a fixed order: Choice=, OID= for OtherName alone, Type=, Value=. Each value
// branch leaves tok on the token after the value, so the closing brace is checked once for all of
// them.
void readGeneralNameText(GeneralNameData& rec, std::istream& is, VEXString& tok) {
  nextToken(is, tok);
  expect(tok, "{", __LINE__);
  nextToken(is, tok);
  expect(tok, "Choice=", __LINE__);
  nextToken(is, tok);
  rec.choice = vexasnwords::lookupNumber(vexasnwords::choiceWords(), tok.str());
  // lookupNumber gives -1 for an unknown word, while the known choices start at 0.
  if (rec.choice < 0) fail(__LINE__, "Unknown General Name choice.");
  nextToken(is, tok);
  if (rec.choice == VEXASNGeneralName::OTHER_NAME) {
    if (!(tok == "OID=")) fail(__LINE__, "OtherName requires OID.");
    VEXASNObjectID oid;
    readObjectIDText(oid, is, tok);
    rec.otherNameOID = VEXASNUtility::getDEREncoding(oid);
  }
  expect(tok, "Type=", __LINE__);
  nextToken(is, tok);
  rec.kind = vexasnwords::lookupNumber(vexasnwords::typeWords(), tok.str());
  if (rec.kind < 0) fail(__LINE__, "Unknown string type.");
  const bool binary = rec.choice == VEXASNGeneralName::IP_ADDRESS ||
                      rec.choice == VEXASNGeneralName::REGISTERED_ID;
  // These two values are written as text and converted to binary below, so no other string type
  // fits the way they are read.
  if (binary && rec.kind != VEXGN_KIND_C) fail(__LINE__, "Must use C string for IPAddress or RegisteredID.");
  nextToken(is, tok);
  expect(tok, "Value=", __LINE__);
  // readOIDArcs appends, so bytes from an earlier use of the record must go first.
  rec.value.clear();
  if (rec.choice == VEXASNGeneralName::IP_ADDRESS) {
    std::string line = trimmed(readLineValue(is, __LINE__));
    if (VEXUtility::parseIpAddress(rec.value, line) != 0) fail(__LINE__, kLine);
    nextToken(is, tok);
  } else if (rec.choice == VEXASNGeneralName::REGISTERED_ID) {
    readOIDArcs(rec.value, is, tok);
  } else if (rec.kind == VEXGN_KIND_C || rec.kind == VEXGN_KIND_IA5) {
    std::string text = unquote(readLineValue(is, __LINE__));
    rec.value.assign(text.data(), text.size());
    // The C kind counts its terminating zero in the length: abc takes 4 bytes as C and 3 as IA5.
    if (rec.kind == VEXGN_KIND_C) rec.value.append(uint8_t{0});
    nextToken(is, tok);
  } else {
    rec.value = readHexText(is, tok);
  }
  expect(tok, "}", __LINE__);
  nextToken(is, tok);
}

// Names and Critical= may come in any order, and a repeated Critical= replaces the earlier one. An
// empty group passes here, so callers that need a name, such as readIssuerAltNameText, test for it
// themselves.
void readGeneralNamesText(GeneralNamesData& recs, std::istream& is, VEXString& tok) {
  nextToken(is, tok);
  expect(tok, "{", __LINE__);
  nextToken(is, tok);
  while (!(tok == "}")) {
    if (tok == "GeneralName=") {
      GeneralNameData rec;
      readGeneralNameText(rec, is, tok);
      recs.names.push_back(std::move(rec));
    } else if (tok == "Critical=") {
      recs.critical = readBoolText(is, tok);
    } else {
      fail(__LINE__, kSyntax);
    }
  }
  nextToken(is, tok);
}

// The descriptor is built locally and appended only after the final check, so a syntax error
// leaves the list as it was. A repeated keyword replaces the earlier value.
bool readExtensionText(ExtensionDERList& list, std::istream& is, VEXString& tok) {
  if (!(tok == "Extension=")) return false;
  nextToken(is, tok);
  expect(tok, "{", __LINE__);
  nextToken(is, tok);
  ExtensionDER d;
  while (!(tok == "}")) {
    if (tok == "OID=") {
      VEXASNObjectID oid;
      readObjectIDText(oid, is, tok);
      d.oid = VEXASNUtility::getDEREncoding(oid);
    } else if (tok == "Value=") {
      d.value = readHexText(is, tok);
    } else if (tok == "Critical=") {
      d.critical = readBoolText(is, tok);
    } else {
      fail(__LINE__, kSyntax);
    }
  }
  nextToken(is, tok);
  // The value is the DER of the extension's value: one complete element.
  if (d.oid.empty() || d.value.empty() || VEXASNObject::check_tlv(d.value.data(), d.value.length(), 0) != 0)
    fail(__LINE__, kSyntax);
  list.push_back(std::move(d));
  return true;
}

// Keywords may come in any order and each is optional; the object goes to addExtensionFromArcs
// once the group is closed. Critical stays false unless given.
bool readAuthorityKeyIDText(ExtensionDERList& list, std::istream& is, VEXString& tok) {
  if (!(tok == "AuthorityKeyID=")) return false;
  nextToken(is, tok);
  expect(tok, "{", __LINE__);
  nextToken(is, tok);
  VEXASNXAuthorityKeyID aki;
  bool critical = false;
  while (!(tok == "}")) {
    if (tok == "KeyID=") {
      VEXASNUtility::setASNOctetString(aki.keyIdentifier, readHexText(is, tok));
    } else if (tok == "AuthorityID=") {
      nextToken(is, tok);
      expect(tok, "{", __LINE__);
      nextToken(is, tok);
      GeneralNamesData recs;
      while (!(tok == "}")) {
        // Unlike readGeneralNamesText, this inner group takes no Critical=; that keyword belongs
        // to the outer group.
        if (!(tok == "GeneralName=")) fail(__LINE__, kSyntax);
        GeneralNameData rec;
        readGeneralNameText(rec, is, tok);
        recs.names.push_back(std::move(rec));
      }
      if (recs.names.empty()) fail(__LINE__, kSyntax);
      aki.authorityCertIssuer.empty();
      fillGeneralNames(aki.authorityCertIssuer, recs);
      nextToken(is, tok);
    } else if (tok == "AuthorityCertNum=") {
      // The serial number is written in hexadecimal, not decimal: 10 is the single byte 0x10,
      // which is sixteen.
      VEXASNUtility::setASNInteger(aki.authorityCertSerialNumber, readHexText(is, tok));
    } else if (tok == "Critical=") {
      critical = readBoolText(is, tok);
    } else {
      fail(__LINE__, kSyntax);
    }
  }
  nextToken(is, tok);
  addExtensionFromArcs(list, VEXASNOID::VALUE_AuthorityKeyIdentifier,
                       static_cast<unsigned>(std::size(VEXASNOID::VALUE_AuthorityKeyIdentifier)), aki,
                       critical);
  return true;
}

bool readIssuerAltNameText(ExtensionDERList& list, std::istream& is, VEXString& tok) {
  if (!(tok == "IssuerAltName=")) return false;
  GeneralNamesData recs;
  // This also moves tok past the closing brace, so nothing is left to read before the return.
  readGeneralNamesText(recs, is, tok);
  // GeneralNames holds at least one name.
  if (recs.names.empty()) fail(__LINE__, kSyntax);
  VEXASNGeneralNames names;
  fillGeneralNames(names, recs);
  addExtensionFromArcs(list, VEXASNOID::VALUE_IssuerAlternativeName,
                       static_cast<unsigned>(std::size(VEXASNOID::VALUE_IssuerAlternativeName)), names,
                       recs.critical);
  return true;
}
