// Value notation: times and validities, name-constraint subtrees,
// distinguished names, RSASSA-PSS parameters and distribution-point names.
#include <cstring>
#include <ctime>
#include <string>

#include "vexasntextrep.h"
#include "vexasnwords.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexutility_text.h"

namespace {
constexpr const char* kSrc = "testutils/src/vexasntextrep";
constexpr const char* kSyntax = "Syntax error found.";
constexpr const char* kLine = "Failed to read the line.";

[[noreturn]] void fail(int line, const char* text) {
  throw VEXException(kSrc, line, VEXErr::SHARED_POINTER, text);
}

void checkASN(int status, int line) {
  if (status != 0) throw VEXASNException(kSrc, line, status);
}

void expect(const VEXString& tok, const char* word, int line) {
  if (!(tok == word)) fail(line, kSyntax);
}

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// The same calendar date and time five years on (29 February moves to
// 1 March).
int64_t fiveYearsOn(int64_t t) {
  // Adding to the calendar year, and not a fixed number of seconds, keeps month, day and time
  // whatever leap days lie between: 15 June 2024 becomes 15 June 2029.
  struct tm cal {};
  VEXASNTimeUtil::civil_from_seconds(t, cal);
  cal.tm_year += 5;
  return VEXASNTimeUtil::seconds_from_tm(cal);
}

std::string lineValue(std::istream& is, int line) {
  while (is.peek() == ' ' || is.peek() == '\t') is.get();
  std::string s;
  if (!std::getline(is, s) || is.eof()) fail(line, kLine);
  // The carriage return goes first; otherwise it would stand after the closing quote and the pair
  // would not be recognised.
  if (!s.empty() && s.back() == '\r') s.pop_back();
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// Bytes of a string kind as UTF-8 text.
template <class S>
std::string utf8Of(const VEXBuffer& bytes, int line) {
  S s;
  // S decides how the raw bytes are interpreted. A failing status from either step is thrown with
  // the caller's line.
  checkASN(s.set_value(bytes.data(), bytes.length()), line);
  std::string out;
  checkASN(s.get_value_UTF8(out), line);
  return out;
}

// Every attribute value of the name rewritten as an IA5String.
void convertNameToIA5(VEXASNx500Name& name) {
  // Values are replaced one at a time, so a failure part-way leaves the earlier ones already
  // rewritten.
  for (unsigned i = 0; i < name.get_child_count(); ++i) {
    VEXASNRDN* rdn = name.get(i);
    for (unsigned j = 0; j < rdn->get_child_count(); ++j) {
      VEXASNAVA* ava = rdn->get(j);
      VEXASNDirectoryString ds;
      checkASN(ava->value.decode_into(ds), __LINE__);
      // A value that is already an IA5String is kept as it is; the others pass through UTF-8 text,
      // the common form between the string types.
      if (ds.selected() >= 0 && ds.get_selected() == &ds.ia5String) continue;
      std::string text;
      checkASN(ds.get_value_UTF8(text), __LINE__);
      VEXASNIA5String ia5;
      checkASN(ia5.set_value_UTF8(text), __LINE__);
      checkASN(ava->value.set_value(static_cast<const VEXASNObject&>(ia5)), __LINE__);
    }
  }
}

// Sets the identifier only; readPSSParamsText deals with the parameters.
void setAlgorithm(VEXASNAlgorithmID& alg, const VEXString& word) {
  if (VEXASNOID::string2oid(word.c_str(), alg.algorithm) != 0) fail(__LINE__, kSyntax);
}

long numberWord(const VEXString& word) {
  long v = 0;
  if (!VEXUtility::stringToInt(word.str(), 0, v) || v < 0) fail(__LINE__, kLine);
  return v;
}
}  // namespace

// Unlike most readers here, this one inspects the stream itself, so the keyword must be the last
// thing read on entry. A digit selects the absolute form of six numbers, a plus sign an offset
// from now, and anything else fails.
void readTimeText(VEXASNPelorTime& t, std::istream& is, VEXString& tok) {
  is >> std::ws;
  int c = is.peek();
  if (c >= '0' && c <= '9') {
    int f[6];
    for (int& v : f)
      if (!(is >> v)) fail(__LINE__, kLine);
    checkASN(t.select(0), __LINE__);
    checkASN(t.utcTime.set_value(f[0], f[1], f[2], f[3], f[4], f[5], 0, 0), __LINE__);
  } else if (c == '+') {
    is.get();
    long n = 0;
    std::string unit;
    if (!(is >> n >> unit)) fail(__LINE__, kLine);
    long perUnit = vexasnwords::timeUnitSeconds(unit);
    long delta = 0;
    // A zero from timeUnitSeconds marks an unknown unit, and the checked product refuses counts
    // too large for a long. For +5 DAY, delta is 5 * 86400 = 432000 seconds.
    if (perUnit == 0 || __builtin_mul_overflow(n, perUnit, &delta)) fail(__LINE__, kLine);
    // The current time is set first because add_seconds moves the value already held.
    checkASN(t.set_value(nowSeconds()), __LINE__);
    checkASN(t.add_seconds(delta), __LINE__);
  } else {
    fail(__LINE__, kLine);
  }
  nextToken(is, tok);
}

// Both times are optional, but NotBefore= can only come first. Without it the start is now;
// without NotAfter= the end is five years from the present time, even when NotBefore= names
// another date.
void readValidityText(VEXASNValidity& v, std::istream& is, VEXString& tok) {
  nextToken(is, tok);
  expect(tok, "{", __LINE__);
  nextToken(is, tok);
  if (tok == "NotBefore=") readTimeText(v.notBefore, is, tok);
  else checkASN(v.notBefore.set_now(), __LINE__);
  if (tok == "}") {
    checkASN(v.notAfter.set_value(fiveYearsOn(nowSeconds())), __LINE__);
  } else {
    expect(tok, "NotAfter=", __LINE__);
    readTimeText(v.notAfter, is, tok);
    expect(tok, "}", __LINE__);
  }
  nextToken(is, tok);
}

void readGeneralSubtreeText(VEXASNSequenceOf<VEXASNGeneralSubtree>& subtrees, std::istream& is,
                            VEXString& tok) {
  nextToken(is, tok);
  expect(tok, "{", __LINE__);
  nextToken(is, tok);
  while (!(tok == "}")) {
    expect(tok, "GeneralSubtree=", __LINE__);
    nextToken(is, tok);
    expect(tok, "{", __LINE__);
    // The child is added before its group is read, so a failure further on leaves a partly filled
    // subtree in the list.
    VEXASNGeneralSubtree* e = subtrees.add_child();
    if (e == nullptr) throw VEXException(kSrc, __LINE__, VEXErr::SUBTREE_APPEND);
    nextToken(is, tok);
    while (!(tok == "}")) {
      if (tok == "GeneralName=") {
        GeneralNameData rec;
        readGeneralNameText(rec, is, tok);
        setGeneralNameFromRecord(e->base, rec);
      } else if (tok == "Minimum=") {
        // Both bounds are written in hexadecimal: 0A means ten.
        VEXASNUtility::setASNInteger(e->minimum, readHexText(is, tok));
      } else if (tok == "Maximum=") {
        VEXASNUtility::setASNInteger(e->maximum, readHexText(is, tok));
      } else {
        fail(__LINE__, kSyntax);
      }
    }
    // A subtree without its base name cannot be encoded.
    if (e->base.selected() < 0) fail(__LINE__, kSyntax);
    nextToken(is, tok);
  }
  nextToken(is, tok);
}

void readDirectoryStringText(VEXASNx500Name& name, std::istream& is, VEXString& tok) {
  nextToken(is, tok);
  expect(tok, "{", __LINE__);
  nextToken(is, tok);
  expect(tok, "Type=", __LINE__);
  nextToken(is, tok);
  // Kept as a copy because tok is overwritten while the value is read.
  const std::string type = tok.str();
  if (type != "C" && type != "IA5" && type != "BMP" && type != "UNIV" && type != "UTF8")
    fail(__LINE__, "Unknown string type.");
  nextToken(is, tok);
  expect(tok, "Value=", __LINE__);
  if (type == "C" || type == "IA5") {
    // The escapes of the text are resolved by the name parser, after the
    // name's structure is known.
    setRFC2253NameText(name, lineValue(is, __LINE__), true);
    // The conversion works on parsed attribute values, so it has to follow setRFC2253NameText.
    if (type == "IA5") convertNameToIA5(name);
    nextToken(is, tok);
  } else {
    // The remaining types give the whole name as hexadecimal bytes in their own encoding. As BMP,
    // 0043 004E 003D 0041 becomes CN=A, which is then parsed as a name.
    VEXBuffer bytes = readHexText(is, tok);
    std::string text = type == "BMP"    ? utf8Of<VEXASNBMPString>(bytes, __LINE__)
                       : type == "UNIV" ? utf8Of<VEXASNUniversalString>(bytes, __LINE__)
                                        : utf8Of<VEXASNUTF8String>(bytes, __LINE__);
    setRFC2253NameText(name, text, true);
  }
  expect(tok, "}", __LINE__);
  nextToken(is, tok);
}

// All four words are collected, in the order of the keys array, and the closing brace is checked
// before p is touched, so a malformed group leaves it unchanged. An unknown algorithm or a bad
// number is found only later, when p may be partly set.
void readPSSParamsText(VEXASNRSASSAPssParms& p, std::istream& is, VEXString& tok) {
  nextToken(is, tok);
  expect(tok, "{", __LINE__);
  VEXString words[4];
  const char* keys[4] = {"Hash=", "MaskGen=", "SaltLength=", "TrailerField="};
  for (int i = 0; i < 4; ++i) {
    nextToken(is, tok);
    expect(tok, keys[i], __LINE__);
    nextToken(is, words[i]);
    if (words[i].empty()) fail(__LINE__, kSyntax);
  }
  nextToken(is, tok);
  expect(tok, "}", __LINE__);
  setAlgorithm(p.hashAlgorithm.inner, words[0]);
  p.hashAlgorithm.inner.set_value_valid();
  setAlgorithm(p.maskGenAlgorithm.inner, words[1]);
  // The mask generation function takes the hash algorithm as its parameter, so the hash has to be
  // set before this step.
  checkASN(p.maskGenAlgorithm.inner.parameters.set_value(static_cast<const VEXASNObject&>(p.hashAlgorithm.inner)),
           __LINE__);
  // The text gives the salt length in bits and the field holds bytes: 160 becomes 20. The division
  // drops a remainder, so 164 also gives 20.
  checkASN(p.saltLength.inner.set_value(numberWord(words[2]) / 8), __LINE__);
  checkASN(p.trailerField.inner.set_value(numberWord(words[3])), __LINE__);
  nextToken(is, tok);
}

void readFullNameText(VEXASNDistributionPointName& dpn, std::istream& is, VEXString& tok) {
  nextToken(is, tok);
  expect(tok, "{", __LINE__);
  nextToken(is, tok);
  expect(tok, "FullName=", __LINE__);
  // Alternative 0 is selected before fullName is filled below.
  checkASN(dpn.select(0), __LINE__);
  GeneralNamesData recs;
  readGeneralNamesText(recs, is, tok);
  if (recs.names.empty()) fail(__LINE__, kSyntax);
  fillGeneralNames(dpn.fullName, recs);
  // readGeneralNamesText has consumed the inner braces and read one token on, so tok now has to be
  // the outer closing brace.
  expect(tok, "}", __LINE__);
  nextToken(is, tok);
}
