// Text helpers of the companion library used by the ASN.1 text forms:
// splitting lists, IP addresses, hexadecimal text and dumps, numbers, dotted
// object identifiers and RFC 2253 distinguished-name text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "vexbuffer.h"
#include "vexstring.h"

// One attribute of a distinguished name as written in RFC 2253 text: its
// type as written ("CN", "2.5.4.3") and its value with the escapes resolved.
// A value written as "#" and hexadecimal digits is the DER of the value
// (hexValue true, value holds those bytes).
struct VEXNameAttributeText {
  std::string type;
  std::string value;
  bool hexValue = false;
};
// The attributes of one relative distinguished name ("+"-joined).
using VEXRDNText = std::vector<VEXNameAttributeText>;

// The text family of the companion utilities.
namespace VEXUtility {
  // Splits text at every occurrence of sep. Pieces are not trimmed; with
  // keepEmpty false, empty pieces are dropped.
  std::vector<VEXString> tokenize(const VEXString& text, const VEXString& sep, bool keepEmpty);

  // Converts an IPv4 ("192.0.2.1") or IPv6 ("2001:db8::1") address to its
  // network-order octets (4 or 16). Returns 0, or -1 when the text is not
  // exactly one address (out is then empty).
  int parseIpAddress(VEXBuffer& out, const VEXString& text);

  // Writes the label, then the bytes as blank-separated hexadecimal pairs,
  // 16 to a line; continuation lines are indented to the width of the label
  // plus one. Ends with a newline. An empty byte string prints the label only.
  void hexdump(std::ostream& os, const uint8_t* data, size_t len, const char* label);

  // True for a non-empty string of hexadecimal digits only.
  bool isHexString(std::string_view s);
  // Appends the bytes of consecutive digit pairs to out and returns how many
  // bytes were appended; stops at the first pair that is not hexadecimal.
  size_t hexStringToBinary(std::string_view s, VEXBuffer& out);
  // Lower-case hexadecimal digits of the bytes.
  std::string toHex(const uint8_t* data, size_t len);

  // Whole-string conversion to a long (base as for strtol, 0 = by prefix).
  // False for empty text, trailing characters or a value out of range.
  bool stringToInt(std::string_view s, int base, long& out);

  // Text with every byte outside printable ASCII (0x20..0x7E) and every
  // backslash written as "\xHH": safe to show to people and in traces.
  std::string escapeNonPrintable(std::string_view s);

  // ---- dotted object identifiers -----------------------------------------
  enum class ArcStatus {
    OK,
    NO_DIGITS,          // no arc at the start
    EMPTY_ARC,          // two separators in a row
    TRAILING_SEPARATOR, // a separator with no arc after it
    NEGATIVE_ARC,       // a minus sign before an arc
    ARC_TOO_LARGE,      // an arc above 2^32-1
  };
  // Reads arcs from the stream: blanks are skipped before each arc; arcs are
  // separated by "." or "," (blanks around a separator are allowed) or by
  // blanks alone. Stops before the first character that is neither an arc
  // nor a separator, leaving it on the stream. Arcs read so far stay in arcs.
  ArcStatus readDottedArcs(std::istream& is, std::vector<uint32_t>& arcs);
  // The whole text must be one dotted identifier (surrounding blanks allowed,
  // nothing else after the arcs).
  ArcStatus parseDottedOID(std::string_view text, std::vector<uint32_t>& arcs);
  // Arcs that form an identifier: at least two, the first 0..2, the second
  // below 40 when the first is 0 or 1.
  bool isValidOIDArcs(const std::vector<uint32_t>& arcs);
  // DER (tag, length, contents) of an identifier; arcs must be valid.
  VEXBuffer encodeOID(const std::vector<uint32_t>& arcs);
  // Dotted text of arcs ("1.2.840").
  std::string dottedText(const std::vector<uint32_t>& arcs);

  // ---- RFC 2253 names ------------------------------------------------------
  // Parses a distinguished name in RFC 2253 text into its RDNs in the order
  // written. The structure (",", ";" between RDNs, "+" inside one) is found
  // before any escape is resolved, so an escaped separator stays part of its
  // value. Values: plain with "\" escapes (a special character or two hex
  // digits), quoted with "\" escapes, or "#" and hex digits (the DER of the
  // value). Blanks around separators, "=" and unescaped value ends are
  // dropped. Returns false for malformed text (a missing "=", an empty type,
  // an unterminated quote, a bad escape, odd hex digits, an empty name).
  bool parseRFC2253Name(std::string_view text, std::vector<VEXRDNText>& rdns);
}  // namespace VEXUtility
