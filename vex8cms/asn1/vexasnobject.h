// The root of the ASN.1 object model: every ASN.1 value is a VEXASNObject
// that decodes itself from DER (read) and encodes itself to DER (write).
//
// Tags: an object carries its own tag number and class; set_tag/set_class
// re-tag it implicitly ([n] IMPLICIT). EXPLICIT tags are the
// VEXASNExplicit<T,c,n> wrapper (vexasntemplates.h).
//
// Presence: an object is present when it holds a value. An OPTIONAL object
// that is absent is skipped by write and recognised as absent by read (the
// next tag is not its own). An object with a DEFAULT value takes the default
// when absent on read and is left out by write when it equals the default
// (DER). A DEFAULT value that arrives encoded is rejected (not DER).
//
// Strict DER on read: definite, minimally encoded lengths; tags in the low
// form when below 31; the constructed bit right for the type; no length
// beyond the bytes that remain; nesting bounded by kMaxDepth; no trailing
// bytes inside a constructed value. Nothing is read beyond the cursor.
//
// Composites keep the bytes they were decoded from and write them back
// unchanged until they or a descendant change (invalidate_encoding), so a
// signature over received bytes still verifies after decode and re-encode.
//
// Objects are not copyable; records are copied through DER
// (VEXASNUtility::getDEREncoding / setDEREncoding).
#pragma once
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "vexasnbuffer.h"
#include "vexasnstatus.h"

// Security type given to constructors: 0 plain, 1 sensitive (value buffers
// and encodings wiped when released). The key-management layer passes 0;
// private-key members mark themselves sensitive.
enum VEXASNSecurityType : int { VEXASN_SECURITY_NONE = 0, VEXASN_SECURITY_SENSITIVE = 1 };

namespace VEXASNClass {
constexpr unsigned UNIVERSAL = 0;
constexpr unsigned APPLICATION = 1;
constexpr unsigned CONTEXT = 2;
constexpr unsigned PRIVATE = 3;
}  // namespace VEXASNClass

namespace VEXASNTag {
constexpr unsigned BOOLEAN = 1, INTEGER = 2, BIT_STRING = 3, OCTET_STRING = 4, NULL_ = 5,
                   OBJECT_ID = 6, ENUMERATED = 10, UTF8_STRING = 12, SEQUENCE = 16, SET = 17,
                   NUMERIC_STRING = 18, PRINTABLE_STRING = 19, T61_STRING = 20, IA5_STRING = 22,
                   UTC_TIME = 23, GENERALIZED_TIME = 24, VISIBLE_STRING = 26,
                   UNIVERSAL_STRING = 28, BMP_STRING = 30;
}  // namespace VEXASNTag

// A parsed identifier and length.
struct VEXASNHeader {
  unsigned cls = 0;
  bool constructed = false;
  uint32_t tag = 0;
  size_t header_length = 0;  // identifier + length octets
  size_t length = 0;         // contents octets
};

class VEXASNComposite;

class VEXASNObject {
 public:
  static constexpr unsigned kMaxDepth = 40;  // nesting bound of a decode

  explicit VEXASNObject(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  virtual ~VEXASNObject();
  VEXASNObject(const VEXASNObject&) = delete;
  VEXASNObject& operator=(const VEXASNObject&) = delete;

  // ---- DER ---------------------------------------------------------------
  // Decodes one value (identifier, length, contents) at the cursor and moves
  // the cursor past it. An absent OPTIONAL/DEFAULT object consumes nothing.
  virtual int read(VEXASNCBuffer& in);
  // Appends the DER of the value (nothing for an absent OPTIONAL or a value
  // equal to its DEFAULT).
  virtual int write(VEXASNBuffer& out) const;
  // Contents only: decode exactly len bytes from the cursor / encode them.
  virtual int decode_value(VEXASNCBuffer& in, size_t len) = 0;
  virtual int encode_value(VEXASNBuffer& out) const = 0;
  // Whether this object takes a value with this identifier (tag match).
  virtual bool accepts(const VEXASNHeader& h) const;

  // ---- value state --------------------------------------------------------
  // Clears the value: the object becomes absent (lists: no elements).
  virtual int empty();
  // Removes the value's contents (elements, bytes); empty() = emptyi + flags.
  virtual int emptyi() { return 0; }
  virtual bool is_present() const { return value_valid_; }
  bool is_valid() const { return is_present(); }
  // Recomputes validity after a child changed (composites); propagates up.
  virtual int check_valid(bool deep);
  // Marks the value set: encoding invalidated, parents told.
  virtual void set_value_valid();
  // Drops the cached encoding of this object and of every enclosing one.
  virtual void invalidate_encoding();
  virtual void invalidate_value(int kind = 0);
  bool is_encoding_valid() const { return encoding_valid_; }

  // ---- OPTIONAL / DEFAULT -------------------------------------------------
  virtual int set_optional(bool optional = true);
  virtual bool is_optional() const { return optional_; }
  // Makes the DER of v the default value of this object.
  virtual int set_default_value(const VEXASNObject& v);
  virtual bool is_defaultable() const { return default_ != nullptr; }
  virtual bool is_default_value() const;
  virtual const VEXASNBuffer* get_default_value() const { return default_.get(); }
  // Takes the default value (decoding the stored DER into this object).
  virtual int apply_default();

  // ---- tags ---------------------------------------------------------------
  virtual int set_tag(unsigned tag);
  virtual int set_class(unsigned cls);
  unsigned get_tag() const { return tag_; }
  unsigned get_class() const { return class_; }
  virtual bool is_polymorphic() const { return false; }  // CHOICE, ANY
  virtual bool encoding_primitive_permitted() const { return true; }
  virtual bool encoding_constructed_permitted() const { return false; }
  virtual bool should_generate_constructed() const { return false; }
  virtual bool is_constructed() const { return should_generate_constructed(); }
  // DER never uses indefinite lengths; kept for the interface.
  virtual bool encoding_indefinite_permitted() const { return false; }
  virtual bool is_indefinite_length() const { return false; }
  virtual void set_constructed(bool) {}
  virtual void set_indefinite_length(bool) {}

  // ---- tree ---------------------------------------------------------------
  VEXASNComposite* get_parent() const { return parent_; }
  void set_parent(VEXASNComposite* p) { parent_ = p; }
  virtual unsigned get_child_count() const { return 0; }
  virtual int register_child(VEXASNObject*) { return VEXASNStatus::REGISTRATION_FAILED; }

  // ---- security -----------------------------------------------------------
  virtual void set_secure(bool s = true);
  bool is_secure() const { return secure_; }

  // ---- comparison and display ---------------------------------------------
  // Compares DER encodings: 0 equal, <0 / >0 ordering of the bytes.
  virtual int compare(const VEXASNObject& other) const;
  bool operator==(const VEXASNObject& o) const { return compare(o) == 0; }
  virtual void display(std::ostream& os) const;
  // Indented tree of the value (for traces and debugging).
  virtual void dump(std::ostream& os, int indent = 0) const;
  virtual const char* getInstanceName() const { return "VEXASNObject"; }
  const char* getRTTI() const { return getInstanceName(); }

  // Writes the value with its identifier and length regardless of
  // OPTIONAL/DEFAULT (used for default comparison and by the wrappers).
  virtual int write_tlv(VEXASNBuffer& out) const;

  // ---- helpers shared by the codec ---------------------------------------
  // Parses the identifier and length at the cursor; checks DER form and that
  // the contents lie inside the cursor.
  static int parse_header(const VEXASNCBuffer& in, VEXASNHeader& h);
  static void write_identifier(VEXASNBuffer& out, unsigned cls, bool constructed, uint32_t tag);
  static void write_length(VEXASNBuffer& out, size_t len);
  // Writes contents through fn between an identifier and its length.
  template <class F>
  static int write_wrapped(VEXASNBuffer& out, unsigned cls, bool constructed, uint32_t tag, F&& fn);
  // Checks that data holds exactly one well-formed DER TLV (recursively for
  // constructed values).
  static int check_tlv(const uint8_t* data, size_t len, unsigned depth);
  // Marks o decoded: value set, its (absent or decoded) encoding current.
  static void set_decoded(VEXASNObject& o) {
    o.value_valid_ = true;
    o.mark_encoding_valid();
  }
  // Marks this subtree's encoding current (absent members after a decode).
  virtual void mark_encoding_valid() { encoding_valid_ = true; }

  // While a FreshEncoding scope is alive on this thread, write ignores every
  // cached received encoding and encodes from the values (tests, fuzzing).
  struct FreshEncoding {
    FreshEncoding();
    ~FreshEncoding();
  };
  static bool fresh_encoding();

 protected:
  int mismatch_or_absent(const VEXASNCBuffer& in, int status);
  static int patch_length(VEXASNBuffer& out, size_t lenPos);

  VEXASNComposite* parent_ = nullptr;
  std::unique_ptr<VEXASNBuffer> default_;
  uint32_t tag_ = 0;
  uint8_t class_ = 0;
  bool value_valid_ = false;
  bool encoding_valid_ = false;
  bool optional_ = false;
  bool secure_ = false;
  bool applying_default_ = false;
  friend class VEXASNComposite;
};

template <class F>
int VEXASNObject::write_wrapped(VEXASNBuffer& out, unsigned cls, bool constructed, uint32_t tag,
                                F&& fn) {
  write_identifier(out, cls, constructed, tag);
  size_t lenPos = out.length();
  out.append(uint8_t{0});
  int rc = fn(out);
  if (rc != 0) return rc;
  return patch_length(out, lenPos);
}

std::ostream& operator<<(std::ostream& os, const VEXASNObject& o);
