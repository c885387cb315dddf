// Primitive types. Each keeps its contents octets in one VEXASNBuffer, so a
// decoded value re-encodes to exactly the received bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vexasnobject.h"

// Shared body of the primitives: contents octets, tag check, wiping.
class VEXASNPrimitive : public VEXASNObject {
 public:
  explicit VEXASNPrimitive(unsigned tag, VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  int encode_value(VEXASNBuffer& out) const override;
  int emptyi() override;
  void set_secure(bool s = true) override;
  const VEXASNBuffer& contents() const { return value_; }
  void display(std::ostream& os) const override;

 protected:
  // Validates contents for the type (DER form); 0 when acceptable.
  virtual int check_contents(const uint8_t* p, size_t n) const { return 0; }
  int decode_value(VEXASNCBuffer& in, size_t len) override;
  int set_contents(const void* p, size_t n);
  // Contents of the value, or of the DEFAULT value when none is set; null
  // when neither exists.
  const uint8_t* value_or_default(size_t& n) const;
  VEXASNBuffer value_;
};

// INTEGER of any size (two's complement contents, minimal form).
class VEXASNInteger : public VEXASNPrimitive {
 public:
  explicit VEXASNInteger(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  int set_value(long v);
  // INTEGER_OVERFLOW when the value does not fit a long; the DEFAULT value
  // when unset and defaultable, else NO_VALUE.
  int get_value(long& v) const;
  // Contents octets (two's complement, big-endian).
  int get_value(VEXBuffer& octets) const;
  // From two's-complement bytes (redundant leading bytes are dropped).
  int set_value_strict(const void* bytes, size_t n);
  // From an unsigned big-endian magnitude (a 0x00 is prefixed when needed).
  int set_value_unsigned(const void* bytes, size_t n);
  // Unsigned magnitude of a non-negative value (leading zero dropped).
  int get_value_unsigned(VEXBuffer& magnitude) const;
  bool is_negative() const { return !value_.empty() && (value_[0] & 0x80) != 0; }
  void display(std::ostream& os) const override;
  const char* getInstanceName() const override { return "VEXASNInteger"; }

 protected:
  int check_contents(const uint8_t* p, size_t n) const override;
};

class VEXASNBoolean : public VEXASNPrimitive {
 public:
  explicit VEXASNBoolean(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  int set_value(bool v);
  // The DEFAULT value when unset and defaultable, else NO_VALUE.
  int get_value(bool& v) const;
  void display(std::ostream& os) const override;
  const char* getInstanceName() const override { return "VEXASNBoolean"; }

 protected:
  int check_contents(const uint8_t* p, size_t n) const override;
};

class VEXASNNull : public VEXASNPrimitive {
 public:
  explicit VEXASNNull(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  int set_value();
  void display(std::ostream& os) const override;
  const char* getInstanceName() const override { return "VEXASNNull"; }

 protected:
  int check_contents(const uint8_t* p, size_t n) const override;
};

class VEXASNOctetString : public VEXASNPrimitive {
 public:
  explicit VEXASNOctetString(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  int set_value(const void* data, size_t len);
  int set_value(const VEXASNCBuffer& b) { return set_value(b.data(), b.length()); }
  int get_value(VEXBuffer& out) const;
  int get_value(const uint8_t*& data, size_t& len) const;
  const char* getInstanceName() const override { return "VEXASNOctetString"; }

 protected:
  VEXASNOctetString(unsigned tag, VEXASNSecurityType s) : VEXASNPrimitive(tag, s) {}
};

class VEXASNBitString : public VEXASNPrimitive {
 public:
  explicit VEXASNBitString(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  // bits: length in bits; bits beyond it in the last byte are cleared.
  int set_value(const void* data, size_t bits);
  // Bytes of the string and its length in bits.
  int get_value(const uint8_t*& data, size_t& bits) const;
  int get_value(VEXBuffer& bytes, size_t& bits) const;
  void display(std::ostream& os) const override;
  const char* getInstanceName() const override { return "VEXASNBitString"; }

 protected:
  int check_contents(const uint8_t* p, size_t n) const override;
};

// BIT STRING with named bits (bit 0 is the first bit). DER: no trailing 0s.
class VEXASNNamedBits : public VEXASNBitString {
 public:
  explicit VEXASNNamedBits(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  int set_value(unsigned long mask);  // bit i of mask = named bit i
  int get_value(unsigned long& mask) const;
  bool get_bit(unsigned i) const;
  int set_bit(unsigned i, bool on = true);
  const char* getInstanceName() const override { return "VEXASNNamedBits"; }

 protected:
  int check_contents(const uint8_t* p, size_t n) const override;
};

// ANY: one value of any type, kept as its complete DER (identifier, length,
// contents). An ANY may be limited to one identifier (set_accepted_tag), so
// that an OPTIONAL ANY inside a SEQUENCE does not take the next member.
class VEXASNAny : public VEXASNObject {
 public:
  explicit VEXASNAny(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  int read(VEXASNCBuffer& in) override;
  int write_tlv(VEXASNBuffer& out) const override;
  int decode_value(VEXASNCBuffer& in, size_t len) override;
  int encode_value(VEXASNBuffer& out) const override;
  bool accepts(const VEXASNHeader& h) const override;
  bool is_polymorphic() const override { return true; }
  int emptyi() override;
  void set_secure(bool s = true) override;

  // The whole TLV.
  int get_value(VEXBuffer& out) const;
  int get_value(const uint8_t*& data, size_t& len) const;
  const VEXASNBuffer& value() const { return value_; }
  // Sets the value from one DER TLV (checked).
  int set_value(const void* data, size_t len);
  int set_value(const VEXASNCBuffer& b) { return set_value(b.data(), b.length()); }
  // Sets the value to the DER of obj / decodes the value into obj.
  int set_value(const VEXASNObject& obj);
  int decode_into(VEXASNObject& obj) const;
  void set_accepted_tag(unsigned cls, unsigned tag) {
    accept_cls_ = static_cast<int>(cls);
    accept_tag_ = tag;
  }
  void display(std::ostream& os) const override;
  const char* getInstanceName() const override { return "VEXASNAny"; }

 protected:
  VEXASNBuffer value_;
  int accept_cls_ = -1;
  unsigned accept_tag_ = 0;
};

// OBJECT IDENTIFIER.
class VEXASNObjectID : public VEXASNPrimitive {
 public:
  explicit VEXASNObjectID(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  int set_value(const unsigned long* arcs, unsigned count);
  // Dotted text ("2.5.4.3") or a known name ("commonName", "CN").
  int set_value(const char* text);
  int get_value(std::vector<unsigned long>& arcs) const;
  // Copies at most *count arcs; *count is set to the number of arcs.
  int get_value(unsigned long* arcs, unsigned* count) const;
  bool is_equal(const unsigned long* arcs, unsigned count) const;
  bool is_equal(const VEXASNObjectID& o) const { return value_ == o.value_; }
  template <size_t N>
  bool is_equal(const unsigned long (&arcs)[N]) const {
    return is_equal(arcs, static_cast<unsigned>(N));
  }
  template <size_t N>
  int set_value(const unsigned long (&arcs)[N]) {
    return set_value(arcs, static_cast<unsigned>(N));
  }
  // Dotted text into out (appended); NO_VALUE when unset.
  int display(VEXASNBuffer& out) const;
  std::string to_string() const;
  // Name of the identifier into out; UNKNOWN_OID when it has none.
  int display_name(VEXASNBuffer& out) const;
  void display(std::ostream& os) const override;
  const char* getInstanceName() const override { return "VEXASNObjectID"; }

  // Encodes arcs as contents octets; BAD_VALUE when not encodable.
  static int encode_arcs(const unsigned long* arcs, unsigned count, VEXASNBuffer& out);
  static int decode_arcs(const uint8_t* p, size_t n, std::vector<unsigned long>& arcs);

 protected:
  int check_contents(const uint8_t* p, size_t n) const override;
};
