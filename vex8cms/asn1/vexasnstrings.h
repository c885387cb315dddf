// Character strings. Each class keeps the received contents octets in its
// own code set and converts to and from UTF-8 on request:
//   UTF8String      UTF-8 (checked)             PrintableString  A-Z a-z 0-9 '()+,-./:=? and space
//   IA5String       7-bit ASCII                 VisibleString    ASCII 0x20..0x7E
//   T61String       8-bit, read as ISO 8859-1   NumericString    digits and space
//   BMPString       UCS-2 big-endian            UniversalString  UCS-4 big-endian
// Setters check the code set strictly. Decoding checks what a conversion
// needs (valid UTF-8, whole BMP/UCS-4 characters) and keeps the bytes.
#pragma once
#include <string>

#include "vexasnprimitives.h"

enum class VEXASNStringKind {
  UTF8, PRINTABLE, IA5, VISIBLE, T61, BMP, UNIVERSAL, NUMERIC
};

class VEXASNCharString : public VEXASNOctetString {
 public:
  VEXASNCharString(VEXASNStringKind kind, VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  VEXASNStringKind kind() const { return kind_; }

  // From UTF-8 text, converted to the code set (BAD_STRING when a
  // character cannot be represented).
  int set_value_UTF8(const char* text, size_t len);
  int set_value_UTF8(const std::string& s) { return set_value_UTF8(s.data(), s.size()); }
  // Same, checking that the input is valid UTF-8 first.
  int set_value_UTF8_checked(const VEXASNCBuffer& text);
  // Plain C characters: accepted only when every byte is 7-bit ASCII (and in
  // the code set).
  int set_value_C(const VEXASNCBuffer& text);
  int set_value_C(const char* text) { return set_value_C(VEXASNCBuffer(text)); }
  // IA5 (ASCII) text; check=true refuses characters outside the code set.
  int set_value_IA5(const VEXASNCBuffer& text, bool check = true);

  // Value as UTF-8 text.
  int get_value_UTF8(std::string& out) const;
  int get_value_UTF8(VEXASNBuffer& out) const;
  // Value as ASCII; BAD_STRING when a character is not ASCII.
  int get_value_IA5(std::string& out) const;
  int get_value_IA5(VEXASNBuffer& out) const;
  // Value as ASCII with substitute for characters that cannot be shown.
  int get_value_C(std::string& out, const char* substitute = "?") const;
  int get_value_C(VEXASNBuffer& out, const char* substitute = "?") const;
  std::string to_string() const;  // UTF-8, "" when unset
  void display(std::ostream& os) const override;
  const char* getInstanceName() const override { return "VEXASNCharString"; }

  // Code points of the value.
  int decode_code_points(std::u32string& out) const;
  static bool in_code_set(VEXASNStringKind kind, char32_t c);
  static unsigned tag_of(VEXASNStringKind kind);

 protected:
  int check_contents(const uint8_t* p, size_t n) const override;
  int set_code_points(const std::u32string& cps);

 private:
  VEXASNStringKind kind_;
};

#define VEXASN_STRING_CLASS(Name, Kind)                                              \
  class Name : public VEXASNCharString {                                             \
   public:                                                                           \
    explicit Name(VEXASNSecurityType s = VEXASN_SECURITY_NONE)                       \
        : VEXASNCharString(VEXASNStringKind::Kind, s) {}                             \
    const char* getInstanceName() const override { return #Name; }                   \
    static bool isSameClass(const VEXASNObject& o) {                                 \
      return dynamic_cast<const Name*>(&o) != nullptr;                               \
    }                                                                                \
  }

VEXASN_STRING_CLASS(VEXASNUTF8String, UTF8);
VEXASN_STRING_CLASS(VEXASNPrintableString, PRINTABLE);
VEXASN_STRING_CLASS(VEXASNIA5String, IA5);
VEXASN_STRING_CLASS(VEXASNVisibleString, VISIBLE);
VEXASN_STRING_CLASS(VEXASNT61String, T61);
VEXASN_STRING_CLASS(VEXASNBMPString, BMP);
VEXASN_STRING_CLASS(VEXASNUniversalString, UNIVERSAL);
VEXASN_STRING_CLASS(VEXASNNumericString, NUMERIC);
using VEXASNTeletexString = VEXASNT61String;

#undef VEXASN_STRING_CLASS
