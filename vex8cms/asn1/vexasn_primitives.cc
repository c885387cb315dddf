// INTEGER, BOOLEAN, NULL, OCTET STRING, BIT STRING, named bits and ANY.
#include <iomanip>
#include <ostream>

#include "vexasncomposite.h"
#include "vexasnprimitives.h"

using namespace VEXASNStatus;

namespace {
// Implements the basic ASN.1 types and ANY on top of one stored buffer, value_. Primitive types
// keep only their contents octets, and every way in, decoding or setting, passes the type's
// check_contents before the buffer changes. ANY keeps a complete element, header included, and
// checks it with check_tlv instead. Getters refuse an absent value or, for INTEGER and BOOLEAN,
// can fall back on an encoded default. Secure objects mark their buffers, and the output they are
// encoded into, as sensitive.
void hexOut(std::ostream& os, const uint8_t* p, size_t n, size_t max = 64) {
  std::ios::fmtflags f = os.flags();
  for (size_t i = 0; i < n && i < max; ++i)
    os << std::hex << std::setw(2) << std::setfill('0') << static_cast<unsigned>(p[i]);
  // With the default limit, 70 octets print as 128 hex digits followed by the dots.
  if (n > max) os << "...";
  os.flags(f);
}
}  // namespace

// ---- primitive body -----------------------------------------------------------

VEXASNPrimitive::VEXASNPrimitive(unsigned tag, VEXASNSecurityType s)
    : VEXASNObject(s), value_(s == VEXASN_SECURITY_SENSITIVE) {
  tag_ = tag;
}

// Reads contents only; the header has already been consumed. Length and contents are checked
// first, so a failure leaves both value_ and in as they were.
int VEXASNPrimitive::decode_value(VEXASNCBuffer& in, size_t len) {
  if (len > in.remaining()) return TRUNCATED;
  int rc = check_contents(in.data(), len);
  if (rc != 0) return rc;
  value_.assign(in.data(), len);
  in.advance(len);
  return OK;
}

int VEXASNPrimitive::encode_value(VEXASNBuffer& out) const {
  // Marked before the append, so the secret octets never enter an unmarked buffer.
  if (secure_) out.setSensitive(true);
  out.append(value_.data(), value_.length());
  return OK;
}

int VEXASNPrimitive::emptyi() {
  value_.clear();
  return OK;
}

// Turning the flag off does not take the mark off value_, which may still hold secret octets.
void VEXASNPrimitive::set_secure(bool s) {
  secure_ = s;
  if (s) value_.setSensitive(true);
}

// Common end of the typed setters. The check is the derived type's own, and when it fails the old
// value and its state remain.
int VEXASNPrimitive::set_contents(const void* p, size_t n) {
  int rc = check_contents(static_cast<const uint8_t*>(p), n);
  if (rc != 0) return rc;
  value_.assign(p, n);
  set_value_valid();
  return OK;
}

// Gives the stored contents, or those of the default if no value is present. The pointer refers to
// storage of this object. When nullptr is returned n is unchanged, which is why callers start it
// at 0.
const uint8_t* VEXASNPrimitive::value_or_default(size_t& n) const {
  if (is_present()) {
    n = value_.length();
    return value_.data();
  }
  if (default_ == nullptr) return nullptr;
  VEXASNCBuffer c(default_->data(), default_->length());
  VEXASNHeader h;
  if (parse_header(c, h) != 0) return nullptr;
  n = h.length;
  // The default is held with its header, which is skipped: for 02 01 14 the result points at 14
  // with n = 1.
  return default_->data() + h.header_length;
}

void VEXASNPrimitive::display(std::ostream& os) const { hexOut(os, value_.data(), value_.length()); }

// ---- INTEGER --------------------------------------------------------------------

VEXASNInteger::VEXASNInteger(VEXASNSecurityType s) : VEXASNPrimitive(VEXASNTag::INTEGER, s) {}

int VEXASNInteger::check_contents(const uint8_t* p, size_t n) const {
  if (n == 0) return BAD_VALUE;
  // A first octet that only repeats the sign is refused: 00 7f must be 7f, and ff 80 must be 80.
  // 00 80 stays valid, since without the zero it would read as -128.
  if (n > 1 && ((p[0] == 0x00 && (p[1] & 0x80) == 0) || (p[0] == 0xff && (p[1] & 0x80) != 0)))
    return BAD_VALUE;  // not the minimal two's-complement form
  return OK;
}

// Lays out all octets of the long, highest first, and lets set_value_strict drop the redundant
// ones: 20 becomes 14, 128 becomes 00 80, -1 becomes ff.
int VEXASNInteger::set_value(long v) {
  uint8_t b[sizeof(long)];
  for (size_t i = 0; i < sizeof(long); ++i)
    b[sizeof(long) - 1 - i] = static_cast<uint8_t>(static_cast<unsigned long>(v) >> (8 * i));
  return set_value_strict(b, sizeof b);
}

int VEXASNInteger::get_value(long& v) const {
  size_t n = 0;
  const uint8_t* p = value_or_default(n);
  if (p == nullptr || n == 0) return NO_VALUE;
  if (n > sizeof(long)) return INTEGER_OVERFLOW;
  // Starts from all ones for a negative number so the sign extends: ff 7f gives -129.
  unsigned long u = (p[0] & 0x80) ? ~0UL : 0UL;
  for (size_t i = 0; i < n; ++i) u = (u << 8) | p[i];
  v = static_cast<long>(u);
  return OK;
}

// Copies the signed contents as stored, sign octet included, and does not fall back on a default.
int VEXASNInteger::get_value(VEXBuffer& octets) const {
  if (!is_present()) return NO_VALUE;
  octets.assign(value_.data(), value_.length());
  return OK;
}

// Takes big-endian two's complement of any width. The n > 1 condition keeps one octet, so zero
// stays 00.
int VEXASNInteger::set_value_strict(const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (p == nullptr || n == 0) return BAD_PARAMETER;
  while (n > 1 && ((p[0] == 0x00 && (p[1] & 0x80) == 0) || (p[0] == 0xff && (p[1] & 0x80) != 0))) {
    ++p;
    --n;
  }
  return set_contents(p, n);
}

// Takes a plain magnitude. Leading zeros go first, then a single 00 is put back if the top bit is
// set: 00 00 80 becomes 80 and is stored as 00 80. An empty or all-zero input is stored as 00.
int VEXASNInteger::set_value_unsigned(const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (p == nullptr && n != 0) return BAD_PARAMETER;
  while (n > 0 && p[0] == 0) {
    ++p;
    --n;
  }
  VEXASNBuffer b(secure_);
  if (n == 0 || (p[0] & 0x80) != 0) b.append(uint8_t{0});
  b.append(p, n);
  return set_contents(b.data(), b.length());
}

int VEXASNInteger::get_value_unsigned(VEXBuffer& magnitude) const {
  if (!is_present()) return NO_VALUE;
  if (is_negative()) return BAD_VALUE;
  const uint8_t* p = value_.data();
  size_t n = value_.length();
  // Drops the sign octet but keeps a lone 00, so zero comes back as one octet.
  if (n > 1 && p[0] == 0) {
    ++p;
    --n;
  }
  magnitude.assign(p, n);
  return OK;
}

void VEXASNInteger::display(std::ostream& os) const {
  long v;
  if (get_value(v) == 0) os << v;
  else {
    // Reached for numbers too wide for a long, or when there is neither a value nor a default.
    os << "0x";
    hexOut(os, value_.data(), value_.length());
  }
}

// ---- BOOLEAN ------------------------------------------------------------------

VEXASNBoolean::VEXASNBoolean(VEXASNSecurityType s) : VEXASNPrimitive(VEXASNTag::BOOLEAN, s) {}

int VEXASNBoolean::check_contents(const uint8_t* p, size_t n) const {
  // DER allows just 00 and ff, although BER takes any non-zero octet as true.
  if (n != 1 || (p[0] != 0x00 && p[0] != 0xff)) return BAD_VALUE;
  return OK;
}

int VEXASNBoolean::set_value(bool v) {
  uint8_t b = v ? 0xff : 0x00;
  return set_contents(&b, 1);
}

int VEXASNBoolean::get_value(bool& v) const {
  size_t n = 0;
  const uint8_t* p = value_or_default(n);
  if (p == nullptr || n != 1) return NO_VALUE;
  v = p[0] != 0;
  return OK;
}

void VEXASNBoolean::display(std::ostream& os) const {
  os << (value_.length() == 1 && value_[0] != 0 ? "TRUE" : "FALSE");
}

// ---- NULL -------------------------------------------------------------------

VEXASNNull::VEXASNNull(VEXASNSecurityType s) : VEXASNPrimitive(VEXASNTag::NULL_, s) {}

int VEXASNNull::check_contents(const uint8_t*, size_t n) const { return n == 0 ? OK : BAD_VALUE; }

// NULL has no contents, so this only records that the value is present.
int VEXASNNull::set_value() { return set_contents(nullptr, 0); }

void VEXASNNull::display(std::ostream& os) const { os << "NULL"; }

// ---- OCTET STRING -----------------------------------------------------------

VEXASNOctetString::VEXASNOctetString(VEXASNSecurityType s)
    : VEXASNPrimitive(VEXASNTag::OCTET_STRING, s) {}

int VEXASNOctetString::set_value(const void* data, size_t len) {
  // An empty string is a valid value, so null data is accepted when len is 0.
  if (data == nullptr && len != 0) return BAD_PARAMETER;
  return set_contents(data, len);
}

int VEXASNOctetString::get_value(VEXBuffer& out) const {
  if (!is_present()) return NO_VALUE;
  if (secure_) out.setSensitive(true);
  out.assign(value_.data(), value_.length());
  return OK;
}

int VEXASNOctetString::get_value(const uint8_t*& data, size_t& len) const {
  if (!is_present()) return NO_VALUE;
  // The pointer leads into value_ and holds only until the value is changed or the object
  // destroyed.
  data = value_.data();
  len = value_.length();
  return OK;
}

// ---- BIT STRING -------------------------------------------------------------

VEXASNBitString::VEXASNBitString(VEXASNSecurityType s)
    : VEXASNPrimitive(VEXASNTag::BIT_STRING, s) {}

int VEXASNBitString::check_contents(const uint8_t* p, size_t n) const {
  // The first octet counts the unused bits at the end of the last one, so it must exist and be at
  // most 7.
  if (n == 0 || p[0] > 7) return BAD_VALUE;
  if (n == 1 && p[0] != 0) return BAD_VALUE;
  // For 04 b0 the mask is 0f and the low four bits are 0, so it passes; 04 b1 fails.
  if (n > 1 && (p[n - 1] & ((1u << p[0]) - 1)) != 0) return BAD_VALUE;  // unused bits not 0
  return OK;
}

// For 12 bits n is 2, the leading octet is 4 and the last data octet is masked with f0. Without
// the mask, stray bits in the caller's data would be refused by check_contents.
int VEXASNBitString::set_value(const void* data, size_t bits) {
  if (data == nullptr && bits != 0) return BAD_PARAMETER;
  size_t n = (bits + 7) / 8;
  VEXASNBuffer b(secure_);
  b.append(static_cast<uint8_t>(n * 8 - bits));
  b.append(data, n);
  if (n > 0 && bits % 8 != 0) b[n] &= static_cast<uint8_t>(0xff << (8 - bits % 8));
  return set_contents(b.data(), b.length());
}

int VEXASNBitString::get_value(const uint8_t*& data, size_t& bits) const {
  if (!is_present()) return NO_VALUE;
  data = value_.data() + 1;
  // Contents of three octets with a leading 4 give 2 * 8 - 4 = 12 bits.
  bits = (value_.length() - 1) * 8 - value_[0];
  return OK;
}

int VEXASNBitString::get_value(VEXBuffer& bytes, size_t& bits) const {
  const uint8_t* d = nullptr;
  int rc = get_value(d, bits);
  if (rc == 0) bytes.assign(d, value_.length() - 1);
  return rc;
}

void VEXASNBitString::display(std::ostream& os) const {
  // Without a leading octet the length arithmetic below would wrap around.
  if (value_.empty()) return;
  os << "(" << ((value_.length() - 1) * 8 - value_[0]) << " bits) ";
  hexOut(os, value_.data() + 1, value_.length() - 1);
}

VEXASNNamedBits::VEXASNNamedBits(VEXASNSecurityType s) : VEXASNBitString(s) {}

int VEXASNNamedBits::check_contents(const uint8_t* p, size_t n) const {
  // Runs first because the next test relies on its result: p[0] is at most 7 and n is not 0.
  int rc = VEXASNBitString::check_contents(p, n);
  if (rc != 0) return rc;
  // DER: trailing zero bits are removed, so the last bit present is a 1.
  if (n > 1 && (p[n - 1] & (1u << p[0])) == 0) return BAD_VALUE;
  return OK;
}

// Bit i of the mask becomes named bit i, counted from the top of the first octet. Mask 5 sets bits
// 0 and 2, giving a0 with 3 bits, stored as 05 a0.
int VEXASNNamedBits::set_value(unsigned long mask) {
  uint8_t b[sizeof(unsigned long)] = {};
  size_t bits = 0;
  for (unsigned i = 0; i < 8 * sizeof(unsigned long); ++i) {
    if ((mask >> i) & 1UL) {
      b[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
      // Ends as the highest set bit plus one, which leaves out the trailing zeros that
      // check_contents refuses. A zero mask gives an empty string.
      bits = i + 1;
    }
  }
  return VEXASNBitString::set_value(b, bits);
}

int VEXASNNamedBits::get_value(unsigned long& mask) const {
  if (!is_present()) return NO_VALUE;
  const uint8_t* d = nullptr;
  size_t bits = 0;
  VEXASNBitString::get_value(d, bits);
  // A longer string cannot be held in the mask and is refused with mask unchanged, not cut short.
  if (bits > 8 * sizeof(unsigned long)) return INTEGER_OVERFLOW;
  mask = 0;
  for (size_t i = 0; i < bits; ++i)
    if (d[i / 8] & (0x80u >> (i % 8))) mask |= 1UL << i;
  return OK;
}

bool VEXASNNamedBits::get_bit(unsigned i) const {
  if (!is_present()) return false;
  const uint8_t* d = nullptr;
  size_t bits = 0;
  VEXASNBitString::get_value(d, bits);
  // Bits past the end were trimmed as zeros, so they read as false.
  return i < bits && (d[i / 8] & (0x80u >> (i % 8))) != 0;
}

// Rebuilds the whole value through a mask, starting from zero if absent. Clearing the last set bit
// leaves a present but empty string. A stored value too wide for the mask is reported and kept.
int VEXASNNamedBits::set_bit(unsigned i, bool on) {
  if (i >= 8 * sizeof(unsigned long)) return BAD_PARAMETER;
  unsigned long mask = 0;
  if (is_present()) {
    int rc = get_value(mask);
    if (rc != 0) return rc;
  }
  if (on) mask |= 1UL << i;
  else mask &= ~(1UL << i);
  return set_value(mask);
}

// ---- ANY ----------------------------------------------------------------------

VEXASNAny::VEXASNAny(VEXASNSecurityType s)
    : VEXASNObject(s), value_(s == VEXASN_SECURITY_SENSITIVE) {}

bool VEXASNAny::accepts(const VEXASNHeader& h) const {
  // A negative accept_cls_ means that any tag is accepted.
  return accept_cls_ < 0 ||
         (h.cls == static_cast<unsigned>(accept_cls_) && h.tag == accept_tag_);
}

int VEXASNAny::read(VEXASNCBuffer& in) {
  if (in.remaining() == 0) return mismatch_or_absent(in, TRUNCATED);
  VEXASNHeader h;
  int rc = parse_header(in, h);
  if (rc != 0) return rc;
  if (!accepts(h)) return mismatch_or_absent(in, BAD_TAG);
  const size_t tl = h.header_length + h.length;
  // Checks the whole element, nested ones included, counting on from the depth already reached by
  // the cursor.
  rc = check_tlv(in.data(), tl, in.depth());
  if (rc != 0) return rc;
  // Nothing is changed before this point, so a failed read keeps the former value.
  invalidate_encoding();
  value_.assign(in.data(), tl);
  value_valid_ = true;
  in.advance(tl);
  if (parent_ != nullptr) parent_->check_valid(false);
  return OK;
}

// value_ already contains its own header, so it is copied out as it stands.
int VEXASNAny::write_tlv(VEXASNBuffer& out) const {
  if (value_.empty()) return VALUE_MISSING;
  if (secure_) out.setSensitive(true);
  out.append(value_.data(), value_.length());
  return OK;
}

// ANY has no tag of its own and must keep the header it was given, so it is filled through read
// and refuses bare contents.
int VEXASNAny::decode_value(VEXASNCBuffer&, size_t) { return BAD_TAG; }

int VEXASNAny::encode_value(VEXASNBuffer& out) const {
  // Contents of the held value (used when the ANY is implicitly wrapped).
  VEXASNCBuffer c(value_.data(), value_.length());
  VEXASNHeader h;
  int rc = parse_header(c, h);
  if (rc != 0) return rc;
  // For a held 04 02 aa bb only aa bb is appended, as the wrapper supplies the header.
  out.append(value_.data() + h.header_length, h.length);
  return OK;
}

int VEXASNAny::emptyi() {
  value_.clear();
  return OK;
}

void VEXASNAny::set_secure(bool s) {
  secure_ = s;
  if (s) value_.setSensitive(true);
}

int VEXASNAny::get_value(VEXBuffer& out) const {
  if (!is_present()) return NO_VALUE;
  out.assign(value_.data(), value_.length());
  return OK;
}

int VEXASNAny::get_value(const uint8_t*& data, size_t& len) const {
  if (!is_present()) return NO_VALUE;
  data = value_.data();
  len = value_.length();
  return OK;
}

// data must be one complete element. It is checked for form and then against the accepted tag
// before the old value is replaced.
int VEXASNAny::set_value(const void* data, size_t len) {
  if (data == nullptr || len == 0) return BAD_PARAMETER;
  int rc = check_tlv(static_cast<const uint8_t*>(data), len, 0);
  if (rc != 0) return rc;
  VEXASNCBuffer c(data, len);
  VEXASNHeader h;
  parse_header(c, h);
  if (!accepts(h)) return BAD_TAG;
  value_.assign(data, len);
  set_value_valid();
  return OK;
}

// Encodes obj into a temporary buffer and passes it through the setter above, so the tag
// restriction applies here too. The temporary is marked sensitive when this object is secure.
int VEXASNAny::set_value(const VEXASNObject& obj) {
  VEXASNBuffer b(secure_);
  int rc = obj.write_tlv(b);
  if (rc != 0) return rc;
  return set_value(b.data(), b.length());
}

// obj.read judges the tag. On TRAILING_DATA obj has already been filled, so the result must be
// checked before obj is used.
int VEXASNAny::decode_into(VEXASNObject& obj) const {
  if (!is_present()) return NO_VALUE;
  VEXASNCBuffer c(value_.data(), value_.length());
  int rc = obj.read(c);
  if (rc != 0) return rc;
  return c.remaining() == 0 ? OK : TRAILING_DATA;
}

void VEXASNAny::display(std::ostream& os) const { hexOut(os, value_.data(), value_.length()); }
