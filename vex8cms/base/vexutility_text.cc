#include "vexutility_text.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>

std::vector<VEXString> VEXUtility::tokenize(const VEXString& text, const VEXString& sep,
                                                bool keepEmpty) {
  std::vector<VEXString> pieces;
  const std::string& s = text.str();
  const std::string& d = sep.str();
  if (d.empty()) {
    if (keepEmpty || !s.empty()) pieces.emplace_back(s);
    return pieces;
  }
  size_t pos = 0;
  for (;;) {
    size_t hit = s.find(d, pos);
    std::string piece = s.substr(pos, hit == std::string::npos ? std::string::npos : hit - pos);
    if (keepEmpty || !piece.empty()) pieces.emplace_back(std::move(piece));
    if (hit == std::string::npos) break;
    pos = hit + d.size();
  }
  return pieces;
}

int VEXUtility::parseIpAddress(VEXBuffer& out, const VEXString& text) {
  out.clear();
  // inet_pton reads up to a NUL: text with an embedded NUL is not one address.
  if (text.str().find('\0') != std::string::npos || text.empty()) return -1;
  unsigned char bytes[16];
  if (text.str().find(':') != std::string::npos) {
    if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return -1;
    out.assign(bytes, 16);
    return 0;
  }
  if (inet_pton(AF_INET, text.c_str(), bytes) != 1) return -1;
  out.assign(bytes, 4);
  return 0;
}

void VEXUtility::hexdump(std::ostream& os, const uint8_t* data, size_t len, const char* label) {
  static const char* digits = "0123456789abcdef";
  const std::string lab = label != nullptr ? label : "";
  const std::string pad(lab.size() + 1, ' ');
  os << lab;
  for (size_t i = 0; i < len; ++i) {
    if (i > 0 && i % 16 == 0) os << '\n' << pad;
    else os << ' ';
    os << digits[data[i] >> 4] << digits[data[i] & 0x0F];
  }
  os << '\n';
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool VEXUtility::isHexString(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (hexValue(c) < 0) return false;
  return true;
}

size_t VEXUtility::hexStringToBinary(std::string_view s, VEXBuffer& out) {
  size_t n = 0;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    int hi = hexValue(s[i]), lo = hexValue(s[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.append(static_cast<uint8_t>(hi << 4 | lo));
    ++n;
  }
  return n;
}

std::string VEXUtility::toHex(const uint8_t* data, size_t len) {
  static const char* digits = "0123456789abcdef";
  std::string r;
  r.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    r += digits[data[i] >> 4];
    r += digits[data[i] & 0x0F];
  }
  return r;
}

bool VEXUtility::stringToInt(std::string_view s, int base, long& out) {
  if (s.empty()) return false;
  std::string text(s);
  if (text.find('\0') != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, base);
  if (errno == ERANGE || end == text.c_str() || *end != '\0') return false;
  out = v;
  return true;
}

std::string VEXUtility::escapeNonPrintable(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string r;
  r.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c <= 0x7E && c != '\\') {
      r += ch;
    } else {
      r += "\\x";
      r += digits[c >> 4];
      r += digits[c & 0x0F];
    }
  }
  return r;
}

// ---- dotted object identifiers -------------------------------------------

static bool isBlank(int c) { return c == ' ' || c == '\t'; }

static void skipBlanks(std::istream& is) {
  while (isBlank(is.peek())) is.get();
}

// Reads one arc (digits only) at the stream's position.
static VEXUtility::ArcStatus readArc(std::istream& is, uint32_t& arc) {
  using S = VEXUtility::ArcStatus;
  int c = is.peek();
  if (c == '-') return S::NEGATIVE_ARC;
  if (c < '0' || c > '9') return S::NO_DIGITS;
  uint64_t v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > std::numeric_limits<uint32_t>::max()) return S::ARC_TOO_LARGE;
    is.get();
    c = is.peek();
  }
  arc = static_cast<uint32_t>(v);
  return S::OK;
}

VEXUtility::ArcStatus VEXUtility::readDottedArcs(std::istream& is, std::vector<uint32_t>& arcs) {
  skipBlanks(is);
  uint32_t arc = 0;
  ArcStatus st = readArc(is, arc);
  if (st != ArcStatus::OK) return st;
  arcs.push_back(arc);
  for (;;) {
    skipBlanks(is);
    int c = is.peek();
    if (c == '.' || c == ',') {
      is.get();
      skipBlanks(is);
      int n = is.peek();
      if (n == '.' || n == ',') return ArcStatus::EMPTY_ARC;
      st = readArc(is, arc);
      if (st == ArcStatus::NO_DIGITS) return ArcStatus::TRAILING_SEPARATOR;
      if (st != ArcStatus::OK) return st;
      arcs.push_back(arc);
    } else if (c >= '0' && c <= '9') {
      st = readArc(is, arc);
      if (st != ArcStatus::OK) return st;
      arcs.push_back(arc);
    } else if (c == '-') {
      return ArcStatus::NEGATIVE_ARC;
    } else {
      // End of input leaves eof set by peek; the caller sees a clean stream.
      if (c == std::char_traits<char>::eof()) is.clear(is.rdstate() & ~std::ios::failbit);
      return ArcStatus::OK;
    }
  }
}

VEXUtility::ArcStatus VEXUtility::parseDottedOID(std::string_view text, std::vector<uint32_t>& arcs) {
  std::istringstream is{std::string(text)};
  ArcStatus st = readDottedArcs(is, arcs);
  if (st != ArcStatus::OK) return st;
  skipBlanks(is);
  if (is.peek() != std::char_traits<char>::eof()) return ArcStatus::NO_DIGITS;
  return ArcStatus::OK;
}

bool VEXUtility::isValidOIDArcs(const std::vector<uint32_t>& arcs) {
  if (arcs.size() < 2 || arcs[0] > 2) return false;
  if (arcs[0] < 2 && arcs[1] >= 40) return false;
  // The first two arcs share one subidentifier; it must fit 32 bits as well.
  return !(arcs[0] == 2 && arcs[1] > std::numeric_limits<uint32_t>::max() - 80);
}

static void appendBase128(VEXBuffer& out, uint64_t v) {
  uint8_t tmp[10];
  int n = 0;
  do {
    tmp[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n > 0) {
    --n;
    out.append(static_cast<uint8_t>(tmp[n] | (n > 0 ? 0x80 : 0)));
  }
}

VEXBuffer VEXUtility::encodeOID(const std::vector<uint32_t>& arcs) {
  VEXBuffer body;
  if (arcs.size() >= 2) {
    appendBase128(body, uint64_t{arcs[0]} * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) appendBase128(body, arcs[i]);
  }
  VEXBuffer der;
  der.append(uint8_t{0x06});
  size_t n = body.length();
  if (n < 0x80) {
    der.append(static_cast<uint8_t>(n));
  } else {
    uint8_t lenBytes[sizeof(size_t)];
    int k = 0;
    for (size_t v = n; v != 0; v >>= 8) lenBytes[k++] = static_cast<uint8_t>(v & 0xFF);
    der.append(static_cast<uint8_t>(0x80 | k));
    while (k > 0) der.append(lenBytes[--k]);
  }
  der.append(body.data(), body.length());
  return der;
}

std::string VEXUtility::dottedText(const std::vector<uint32_t>& arcs) {
  std::string r;
  for (size_t i = 0; i < arcs.size(); ++i) {
    if (i > 0) r += '.';
    r += std::to_string(arcs[i]);
  }
  return r;
}

// ---- RFC 2253 names ----------------------------------------------------------

namespace {
bool isSpecial(char c) {
  return c == ',' || c == '=' || c == '+' || c == '<' || c == '>' || c == '#' || c == ';' ||
         c == '\\' || c == '"';
}

// Splits the text at unescaped, unquoted occurrences of the separators.
// Returns false when a quote is left open or the text ends in a lone "\".
bool splitOutside(std::string_view s, std::string_view seps, std::vector<std::string_view>& parts) {
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      if (i + 1 >= s.size()) return false;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && seps.find(c) != std::string_view::npos) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quoted) return false;
  parts.push_back(s.substr(start));
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A trailing blank that is escaped belongs to the value.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    size_t bs = 0;
    for (size_t i = s.size() - 1; i > 0 && s[i - 1] == '\\'; --i) ++bs;
    if (bs % 2 == 1) break;
    s.remove_suffix(1);
  }
  return s;
}

// Resolves the escapes of one value written in plain or quoted form.
bool decodeValue(std::string_view v, VEXNameAttributeText& out) {
  if (!v.empty() && v.front() == '#') {
    v.remove_prefix(1);
    if (v.empty() || v.size() % 2 != 0 || !VEXUtility::isHexString(v)) return false;
    VEXBuffer bytes;
    VEXUtility::hexStringToBinary(v, bytes);
    out.value.assign(reinterpret_cast<const char*>(bytes.data()), bytes.length());
    out.hexValue = true;
    return true;
  }
  bool quoted = false;
  if (!v.empty() && v.front() == '"') {
    if (v.size() < 2 || v.back() != '"') return false;
    v = v.substr(1, v.size() - 2);
    quoted = true;
  }
  std::string r;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\\') {
      if (i + 1 >= v.size()) return false;
      char n = v[i + 1];
      if (isSpecial(n) || n == ' ') {
        r += n;
        ++i;
      } else if (i + 2 < v.size() && VEXUtility::isHexString(v.substr(i + 1, 2))) {
        VEXBuffer b;
        VEXUtility::hexStringToBinary(v.substr(i + 1, 2), b);
        r += static_cast<char>(b[0]);
        i += 2;
      } else {
        return false;
      }
    } else if (c == '"' && !quoted) {
      return false;  // a quote inside a plain value must be escaped
    } else {
      r += c;
    }
  }
  out.value = std::move(r);
  return true;
}
}  // namespace

bool VEXUtility::parseRFC2253Name(std::string_view text, std::vector<VEXRDNText>& rdns) {
  rdns.clear();
  if (trim(text).empty()) return false;
  std::vector<std::string_view> rdnParts;
  if (!splitOutside(text, ",;", rdnParts)) return false;
  for (std::string_view rdnText : rdnParts) {
    std::vector<std::string_view> avaParts;
    if (!splitOutside(rdnText, "+", avaParts)) return false;
    VEXRDNText rdn;
    for (std::string_view ava : avaParts) {
      size_t eq = ava.find('=');
      if (eq == std::string_view::npos) return false;
      VEXNameAttributeText attr;
      std::string_view type = trim(ava.substr(0, eq));
      if (type.empty()) return false;
      for (char c : type)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.'))
          return false;
      attr.type = std::string(type);
      if (!decodeValue(trim(ava.substr(eq + 1)), attr)) return false;
      rdn.push_back(std::move(attr));
    }
    rdns.push_back(std::move(rdn));
  }
  return true;
}
