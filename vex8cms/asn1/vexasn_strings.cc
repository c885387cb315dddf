// Character strings: code sets and conversion to and from UTF-8.
#include <ostream>

#include "vexasnstrings.h"

using namespace VEXASNStatus;

namespace {
// Strict UTF-8 decoding: no overlong forms, no surrogates, at most U+10FFFF.
bool decodeUTF8(const uint8_t* p, size_t n, std::u32string& out) {
  // out is cleared first and filled as decoding goes, so after a false return it still holds the
  // code points read before the bad sequence. Callers must test the result before they use it.
  out.clear();
  size_t i = 0;
  while (i < n) {
    uint8_t b = p[i];
    char32_t c;
    size_t k;
    if (b < 0x80) {
      c = b;
      k = 0;
    } else if ((b & 0xe0) == 0xc0) {
      // k counts the continuation bytes and is also the index into kMin below. A byte from 0x80 to
      // 0xbf in lead position matches none of the masks and is refused.
      c = b & 0x1f;
      k = 1;
    } else if ((b & 0xf0) == 0xe0) {
      c = b & 0x0f;
      k = 2;
    } else if ((b & 0xf8) == 0xf0) {
      c = b & 0x07;
      k = 3;
    } else {
      return false;
    }
    // Must come before the loop that reads up to p[i + k]. With n = 2 and a three-byte lead at i =
    // 0, k is 2 and 0 + 2 >= 2 refuses the text.
    if (k > 0 && i + k >= n) return false;  // sequence cut short
    for (size_t j = 1; j <= k; ++j) {
      uint8_t cb = p[i + j];
      if ((cb & 0xc0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3f);
    }
    // Smallest value that needs k continuation bytes. C0 80 gives c = 0 with k = 1, which is below
    // 0x80, so this longer spelling of NUL is refused.
    static const char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[k] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
    out.push_back(c);
    i += k + 1;
  }
  return true;
}

// Appends to s without clearing it, so that get_value_UTF8 can build a text by repeated calls.
// U+00E9 takes the two-byte branch: 0xc0 | 3 and 0x80 | 0x29 give C3 A9.
void encodeUTF8(char32_t c, std::string& s) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xc0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xe0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  }
}

bool printableChar(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ': case '\'': case '(': case ')': case '+': case ',': case '-': case '.': case '/':
    case ':': case '=': case '?':
      return true;
    default:
      return false;
  }
}
}  // namespace

// The base class is initialised before kind_, so the tag has to be worked out from the argument
// and not from the member.
VEXASNCharString::VEXASNCharString(VEXASNStringKind kind, VEXASNSecurityType s)
    : VEXASNOctetString(tag_of(kind), s), kind_(kind) {}

unsigned VEXASNCharString::tag_of(VEXASNStringKind kind) {
  switch (kind) {
    case VEXASNStringKind::UTF8: return VEXASNTag::UTF8_STRING;
    case VEXASNStringKind::PRINTABLE: return VEXASNTag::PRINTABLE_STRING;
    case VEXASNStringKind::IA5: return VEXASNTag::IA5_STRING;
    case VEXASNStringKind::VISIBLE: return VEXASNTag::VISIBLE_STRING;
    case VEXASNStringKind::T61: return VEXASNTag::T61_STRING;
    case VEXASNStringKind::BMP: return VEXASNTag::BMP_STRING;
    case VEXASNStringKind::UNIVERSAL: return VEXASNTag::UNIVERSAL_STRING;
    case VEXASNStringKind::NUMERIC: return VEXASNTag::NUMERIC_STRING;
  }
  return VEXASNTag::UTF8_STRING;
}

// Decides what set_code_points may store. The surrogate range is excluded for the wide sets
// because those values are halves of UTF-16 pairs and not characters.
bool VEXASNCharString::in_code_set(VEXASNStringKind kind, char32_t c) {
  switch (kind) {
    case VEXASNStringKind::UTF8:
    case VEXASNStringKind::UNIVERSAL:
      return c <= 0x10ffff && !(c >= 0xd800 && c <= 0xdfff);
    case VEXASNStringKind::PRINTABLE: return printableChar(c);
    case VEXASNStringKind::IA5: return c < 0x80;
    case VEXASNStringKind::VISIBLE: return c >= 0x20 && c <= 0x7e;
    case VEXASNStringKind::T61: return c < 0x100;
    case VEXASNStringKind::BMP: return c < 0x10000 && !(c >= 0xd800 && c <= 0xdfff);
    case VEXASNStringKind::NUMERIC: return (c >= '0' && c <= '9') || c == ' ';
  }
  return false;
}

int VEXASNCharString::check_contents(const uint8_t* p, size_t n) const {
  switch (kind_) {
    case VEXASNStringKind::UTF8: {
      std::u32string cps;
      return decodeUTF8(p, n, cps) ? OK : BAD_STRING;
    }
    case VEXASNStringKind::BMP:
      // Just the length is tested. Unpaired surrogates pass here and are replaced when
      // decode_code_points reads the value.
      return n % 2 == 0 ? OK : BAD_STRING;
    case VEXASNStringKind::UNIVERSAL:
      // Has to precede the loop, which reads four bytes at a time without a further bounds test.
      if (n % 4 != 0) return BAD_STRING;
      for (size_t i = 0; i < n; i += 4) {
        char32_t c = (char32_t(p[i]) << 24) | (char32_t(p[i + 1]) << 16) |
                     (char32_t(p[i + 2]) << 8) | p[i + 3];
        if (!in_code_set(VEXASNStringKind::UNIVERSAL, c)) return BAD_STRING;
      }
      return OK;
    default:
      return OK;  // single-byte sets: bytes kept as received
  }
}

// Common first step of the get_value methods: the stored bytes become code points, whatever the
// kind, and each getter then writes them in its own form. An absent value gives NO_VALUE and
// leaves out untouched.
int VEXASNCharString::decode_code_points(std::u32string& out) const {
  if (!is_present()) return NO_VALUE;
  const uint8_t* p = value_.data();
  const size_t n = value_.length();
  out.clear();
  switch (kind_) {
    case VEXASNStringKind::UTF8:
      return decodeUTF8(p, n, out) ? OK : BAD_STRING;
    case VEXASNStringKind::BMP:
      for (size_t i = 0; i + 1 < n; i += 2) {
        char32_t c = (char32_t(p[i]) << 8) | p[i + 1];
        // Reading accepts surrogate pairs, although in_code_set keeps set_code_points from writing
        // them for BMP. D83D DE00 gives 0x10000 + (0x3d << 10) + 0x200 = U+1F600.
        if (c >= 0xd800 && c <= 0xdbff && i + 3 < n) {  // UTF-16 pair
          char32_t lo = (char32_t(p[i + 2]) << 8) | p[i + 3];
          if (lo >= 0xdc00 && lo <= 0xdfff) {
            out.push_back(0x10000 + ((c - 0xd800) << 10) + (lo - 0xdc00));
            // Skips the low half; the loop's own step then skips the high half.
            i += 2;
            continue;
          }
        }
        // A surrogate without its partner becomes U+FFFD, the replacement character, so one
        // damaged unit does not make the whole text unreadable.
        out.push_back(c >= 0xd800 && c <= 0xdfff ? char32_t(0xfffd) : c);
      }
      return OK;
    case VEXASNStringKind::UNIVERSAL:
      for (size_t i = 0; i + 3 < n; i += 4)
        out.push_back((char32_t(p[i]) << 24) | (char32_t(p[i + 1]) << 16) |
                      (char32_t(p[i + 2]) << 8) | p[i + 3]);
      return OK;
    default:  // one byte per character (T61 read as ISO 8859-1)
      for (size_t i = 0; i < n; ++i) out.push_back(p[i]);
      return OK;
  }
}

// Common last step of the set_value methods. The new contents are built in a separate buffer, so a
// character outside the code set returns BAD_STRING before the stored value is touched.
int VEXASNCharString::set_code_points(const std::u32string& cps) {
  VEXASNBuffer b(secure_);
  for (char32_t c : cps) {
    if (!in_code_set(kind_, c)) return BAD_STRING;
    switch (kind_) {
      case VEXASNStringKind::UTF8: {
        std::string s;
        encodeUTF8(c, s);
        b.append(s.data(), s.size());
        break;
      }
      case VEXASNStringKind::BMP:
        // BMP and UNIVERSAL store the most significant byte first, the order decode_code_points
        // expects.
        b.append(static_cast<uint8_t>(c >> 8));
        b.append(static_cast<uint8_t>(c));
        break;
      case VEXASNStringKind::UNIVERSAL:
        b.append(static_cast<uint8_t>(c >> 24));
        b.append(static_cast<uint8_t>(c >> 16));
        b.append(static_cast<uint8_t>(c >> 8));
        b.append(static_cast<uint8_t>(c));
        break;
      default:
        // The cast loses nothing, because in_code_set has limited c to below 0x100 for the kinds
        // that get here.
        b.append(static_cast<uint8_t>(c));
    }
  }
  return set_contents(b.data(), b.length());
}

int VEXASNCharString::set_value_UTF8(const char* text, size_t len) {
  // A null pointer is accepted together with length 0 and then stands for the empty string; the
  // decoder does not read from it in that case.
  if (text == nullptr && len != 0) return BAD_PARAMETER;
  std::u32string cps;
  if (!decodeUTF8(reinterpret_cast<const uint8_t*>(text), len, cps)) return BAD_STRING;
  return set_code_points(cps);
}

int VEXASNCharString::set_value_UTF8_checked(const VEXASNCBuffer& text) {
  return set_value_UTF8(reinterpret_cast<const char*>(text.data()), text.length());
}

int VEXASNCharString::set_value_C(const VEXASNCBuffer& text) {
  std::u32string cps;
  for (size_t i = 0; i < text.length(); ++i) {
    // Plain C text names no encoding, so bytes above ASCII are refused here instead of being taken
    // for Latin-1 or UTF-8.
    if (text.data()[i] >= 0x80) return BAD_STRING;
    cps.push_back(text.data()[i]);
  }
  return set_code_points(cps);
}

// check chooses between refusing an unsuitable byte and putting '?' in its place. The set of the
// target kind counts as well as the ASCII limit, so '@' is unsuitable for a PRINTABLE string.
int VEXASNCharString::set_value_IA5(const VEXASNCBuffer& text, bool check) {
  std::u32string cps;
  for (size_t i = 0; i < text.length(); ++i) {
    char32_t c = text.data()[i];
    if (c >= 0x80 || !in_code_set(kind_, c)) {
      if (check) return BAD_STRING;
      c = '?';
    }
    cps.push_back(c);
  }
  return set_code_points(cps);
}

int VEXASNCharString::get_value_UTF8(std::string& out) const {
  std::u32string cps;
  int rc = decode_code_points(cps);
  if (rc != 0) return rc;
  // Cleared after decoding has succeeded, so on an error the caller's string keeps its old text.
  out.clear();
  for (char32_t c : cps) encodeUTF8(c, out);
  return OK;
}

int VEXASNCharString::get_value_UTF8(VEXASNBuffer& out) const {
  std::string s;
  int rc = get_value_UTF8(s);
  // The caller's buffer is assigned on success alone; the other buffer overloads follow the same
  // rule.
  if (rc == 0) out.assign(s.data(), s.size());
  return rc;
}

int VEXASNCharString::get_value_IA5(std::string& out) const {
  std::u32string cps;
  int rc = decode_code_points(cps);
  if (rc != 0) return rc;
  out.clear();
  for (char32_t c : cps) {
    // There is no substitution here, unlike get_value_C, so one character above ASCII fails the
    // call. out may then hold the part before it.
    if (c >= 0x80) return BAD_STRING;
    out += static_cast<char>(c);
  }
  return OK;
}

int VEXASNCharString::get_value_IA5(VEXASNBuffer& out) const {
  std::string s;
  int rc = get_value_IA5(s);
  if (rc == 0) out.assign(s.data(), s.size());
  return rc;
}

// Gives printable ASCII for display. Control characters, DEL and characters above ASCII are each
// replaced by the whole substitute text, so an empty substitute drops them and a null one means
// "?".
int VEXASNCharString::get_value_C(std::string& out, const char* substitute) const {
  std::u32string cps;
  int rc = decode_code_points(cps);
  if (rc != 0) return rc;
  out.clear();
  for (char32_t c : cps) {
    if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
    else out += substitute != nullptr ? substitute : "?";
  }
  return OK;
}

int VEXASNCharString::get_value_C(VEXASNBuffer& out, const char* substitute) const {
  std::string s;
  int rc = get_value_C(s, substitute);
  if (rc == 0) out.assign(s.data(), s.size());
  return rc;
}

std::string VEXASNCharString::to_string() const {
  std::string s;
  // Errors and absent values both come back as an empty string; call get_value_UTF8 where the
  // difference matters.
  if (get_value_UTF8(s) != 0) s.clear();
  return s;
}

void VEXASNCharString::display(std::ostream& os) const {
  std::string s;
  // The status is ignored on purpose of output: an absent value leaves s empty and prints as a
  // pair of quotes.
  get_value_C(s, "?");
  os << '"' << s << '"';
}
