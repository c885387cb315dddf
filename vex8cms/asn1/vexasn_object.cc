// VEXASNObject: identifier/length handling, OPTIONAL/DEFAULT logic and the
// encoding-cache invalidation shared by every ASN.1 class.
#include <cstdio>
#include <ostream>

#include "vexasncomposite.h"
#include "vexasnobject.h"

using namespace VEXASNStatus;

namespace {
// A count rather than a flag, so nested FreshEncoding objects work: cached encodings are used
// again only when the last one is gone. Being per thread, it does not affect encoding on other
// threads.
thread_local int t_freshEncoding = 0;

// Universal types whose DER is always primitive / always constructed.
bool universalPrimitiveOnly(uint32_t tag) {
  // An OCTET STRING sent in constructed form (24 hex), which BER allows, is caught through this
  // list. SEQUENCE (16) and SET (17) fall to the default branch, and check_tlv tests them the
  // other way round.
  switch (tag) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 9: case 10: case 12: case 13:
    case 18: case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 26:
    case 27: case 28: case 30:
      return true;
    default:
      return false;
  }
}
}  // namespace

VEXASNObject::FreshEncoding::FreshEncoding() { ++t_freshEncoding; }
VEXASNObject::FreshEncoding::~FreshEncoding() { --t_freshEncoding; }
bool VEXASNObject::fresh_encoding() { return t_freshEncoding > 0; }

VEXASNObject::VEXASNObject(VEXASNSecurityType s) : secure_(s == VEXASN_SECURITY_SENSITIVE) {}

VEXASNObject::~VEXASNObject() = default;

// Reads one identifier and length without moving the cursor; h is complete only on OK. For 30 82
// 01 00 followed by 256 bytes it gives tag 16, header_length 4 and length 256.
int VEXASNObject::parse_header(const VEXASNCBuffer& in, VEXASNHeader& h) {
  const uint8_t* p = in.data();
  const size_t n = in.remaining();
  if (n < 2) return TRUNCATED;
  h.cls = p[0] >> 6;
  h.constructed = (p[0] & 0x20) != 0;
  uint32_t tag = p[0] & 0x1f;
  size_t i = 1;
  if (tag == 0x1f) {
    tag = 0;
    if (p[i] == 0x80) return BAD_TAG;  // leading zero group: not minimal
    for (;;) {
      if (i >= n) return TRUNCATED;
      // Shifting a larger value left by 7 would lose its top bits and could make a huge tag look
      // like a small one.
      if (tag > (UINT32_MAX >> 7)) return BAD_TAG;
      uint8_t b = p[i++];
      tag = (tag << 7) | (b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
    if (tag < 31) return BAD_TAG;  // must use the low form
  }
  if (i >= n) return TRUNCATED;
  uint8_t l = p[i++];
  uint64_t len;
  if (l < 0x80) {
    len = l;
  } else if (l == 0x80) {
    return INDEFINITE_LENGTH;
  } else {
    // Up to 8 octets fit the 64-bit len. The count is checked against the input before any octet
    // is read. 81 80 gives 128, while 81 05 is refused because 5 fits the short form.
    size_t k = l & 0x7f;
    if (k > 8) return BAD_LENGTH;
    if (k > n - i) return TRUNCATED;
    if (p[i] == 0) return BAD_LENGTH;  // leading zero octet
    len = 0;
    for (size_t j = 0; j < k; ++j) len = (len << 8) | p[i++];
    if (len < 0x80) return BAD_LENGTH;  // short form required
  }
  // Written as a subtraction so that it cannot overflow. After it, header_length + length is at
  // most the remaining input, and callers rely on that when they add the two.
  if (len > n - i) return TRUNCATED;
  h.tag = tag;
  h.header_length = i;
  h.length = static_cast<size_t>(len);
  return OK;
}

void VEXASNObject::write_identifier(VEXASNBuffer& out, unsigned cls, bool constructed,
                                    uint32_t tag) {
  uint8_t first = static_cast<uint8_t>((cls & 3) << 6) | (constructed ? 0x20 : 0);
  if (tag < 31) {
    out.append(static_cast<uint8_t>(first | tag));
    return;
  }
  out.append(static_cast<uint8_t>(first | 0x1f));
  // Five groups of 7 bits cover a 32-bit tag. They are collected lowest first and written highest
  // first, with the top bit set on all but the last: tag 201 becomes 81 49 after the first octet.
  uint8_t groups[5];
  int k = 0;
  do {
    groups[k++] = tag & 0x7f;
    tag >>= 7;
  } while (tag != 0);
  while (k > 0) {
    --k;
    out.append(static_cast<uint8_t>(groups[k] | (k > 0 ? 0x80 : 0)));
  }
}

void VEXASNObject::write_length(VEXASNBuffer& out, size_t len) {
  if (len < 0x80) {
    out.append(static_cast<uint8_t>(len));
    return;
  }
  // Collects the octets lowest first and writes them in reverse: 300 becomes 82 01 2C.
  uint8_t b[8];
  int k = 0;
  while (len != 0) {
    b[k++] = static_cast<uint8_t>(len & 0xff);
    len >>= 8;
  }
  out.append(static_cast<uint8_t>(0x80 | k));
  while (k > 0) out.append(b[--k]);
}

// Expects one octet reserved at lenPos with the contents after it up to the end of out. For 300
// bytes of contents a gap of two is opened and the octets become 82 01 2C; below 128 the reserved
// octet is enough.
int VEXASNObject::patch_length(VEXASNBuffer& out, size_t lenPos) {
  size_t len = out.length() - lenPos - 1;
  if (len < 0x80) {
    out[lenPos] = static_cast<uint8_t>(len);
    return OK;
  }
  int k = 0;
  for (size_t v = len; v != 0; v >>= 8) ++k;
  out.insert_gap(lenPos + 1, static_cast<size_t>(k));
  out[lenPos] = static_cast<uint8_t>(0x80 | k);
  for (int j = 0; j < k; ++j)
    out[lenPos + static_cast<size_t>(k - j)] = static_cast<uint8_t>(len >> (8 * j));
  return OK;
}

static int checkTlvSequence(const uint8_t* p, size_t n, unsigned depth);

// Checks the structure of one element that must fill len exactly, going down through constructed
// ones. The contents of primitive elements are not examined.
int VEXASNObject::check_tlv(const uint8_t* data, size_t len, unsigned depth) {
  if (depth >= kMaxDepth) return TOO_DEEP;
  VEXASNCBuffer c(data, len);
  VEXASNHeader h;
  int rc = parse_header(c, h);
  if (rc != 0) return rc;
  if (h.header_length + h.length != len) return TRAILING_DATA;
  if (h.cls == VEXASNClass::UNIVERSAL) {
    if (h.tag == 0) return BAD_TAG;  // end-of-contents is BER only
    if (h.constructed && universalPrimitiveOnly(h.tag)) return BAD_CONSTRUCTION;
    if (!h.constructed && (h.tag == VEXASNTag::SEQUENCE || h.tag == VEXASNTag::SET))
      return BAD_CONSTRUCTION;
  }
  if (h.constructed) return checkTlvSequence(data + h.header_length, h.length, depth + 1);
  return OK;
}

// parse_header guarantees that tl is at least 2 and at most n, so the loop ends and n cannot wrap
// below zero.
static int checkTlvSequence(const uint8_t* p, size_t n, unsigned depth) {
  while (n > 0) {
    VEXASNCBuffer c(p, n);
    VEXASNHeader h;
    int rc = VEXASNObject::parse_header(c, h);
    if (rc != 0) return rc;
    size_t tl = h.header_length + h.length;
    rc = VEXASNObject::check_tlv(p, tl, depth);
    if (rc != 0) return rc;
    p += tl;
    n -= tl;
  }
  return OK;
}

// The constructed bit is left out on purpose of the match: read checks it separately, so a wrong
// form is an error and not an absent element.
bool VEXASNObject::accepts(const VEXASNHeader& h) const {
  return h.tag == tag_ && h.cls == class_;
}

// Decides what a missing or different element means, without consuming input. OPTIONAL is tried
// first and empties the object, DEFAULT then loads the stored value, and otherwise the given
// status is the error.
int VEXASNObject::mismatch_or_absent(const VEXASNCBuffer& in, int status) {
  if (is_optional()) {
    empty();
    mark_encoding_valid();
    return OK;
  }
  if (is_defaultable()) {
    int rc = apply_default();
    if (rc == 0) mark_encoding_valid();
    return rc;
  }
  return status;
}

int VEXASNObject::read(VEXASNCBuffer& in) {
  if (in.remaining() == 0) return mismatch_or_absent(in, TRUNCATED);
  VEXASNHeader h;
  int rc = parse_header(in, h);
  if (rc != 0) return rc;
  if (!accepts(h)) return mismatch_or_absent(in, BAD_TAG);
  if (in.depth() >= kMaxDepth) return TOO_DEEP;
  if (h.constructed ? !encoding_constructed_permitted() : !encoding_primitive_permitted())
    return BAD_CONSTRUCTION;
  // Works on a copy of the cursor. The caller's cursor moves only at the very end, so after an
  // error it still stands at this element.
  VEXASNCBuffer c(in);
  c.advance(h.header_length);
  c = c.sub(h.length);
  invalidate_encoding();
  rc = decode_value(c, h.length);
  if (rc != 0) return rc;
  if (c.remaining() != 0) return TRAILING_DATA;
  value_valid_ = true;
  if (!applying_default_ && is_defaultable() && is_default_value()) return DEFAULT_ENCODED;
  in.advance(h.header_length + h.length);
  if (parent_ != nullptr) parent_->check_valid(false);  // a decoded member makes its parent present
  return OK;
}

int VEXASNObject::write_tlv(VEXASNBuffer& out) const {
  return write_wrapped(out, class_, should_generate_constructed(), tag_,
                       [this](VEXASNBuffer& o) { return encode_value(o); });
}

// A mandatory member without a value is an error here, whereas write_tlv checks neither presence
// nor default.
int VEXASNObject::write(VEXASNBuffer& out) const {
  if (!is_present()) return (is_optional() || is_defaultable()) ? OK : VALUE_MISSING;
  if (is_defaultable() && is_default_value()) return OK;
  return write_tlv(out);
}

int VEXASNObject::empty() {
  emptyi();
  value_valid_ = false;
  invalidate_encoding();
  return OK;
}

int VEXASNObject::check_valid(bool) { return OK; }

void VEXASNObject::set_value_valid() {
  value_valid_ = true;
  invalidate_encoding();
  if (parent_ != nullptr) parent_->check_valid(false);
}

// Every change to a value, tag or class must come through here; otherwise a composite above would
// go on writing its received bytes.
void VEXASNObject::invalidate_encoding() {
  encoding_valid_ = false;
  // An invalid encoding implies invalid encodings above it, so the walk can
  // stop at the first ancestor already invalid.
  for (VEXASNObject* p = parent_; p != nullptr && p->encoding_valid_; p = p->parent_)
    p->encoding_valid_ = false;
}

void VEXASNObject::invalidate_value(int kind) {
  value_valid_ = false;
  invalidate_encoding();
  if (parent_ != nullptr && kind != 0) parent_->check_valid(false);
}

int VEXASNObject::set_optional(bool optional) {
  optional_ = optional;
  return OK;
}

// The default is kept as an encoding. v must encode with the tag and class this object accepts, as
// apply_default reads the bytes back through read. If encoding fails, the earlier default stays.
int VEXASNObject::set_default_value(const VEXASNObject& v) {
  auto d = std::make_unique<VEXASNBuffer>();
  int rc = v.write_tlv(*d);
  if (rc != 0) return rc;
  default_ = std::move(d);
  return OK;
}

// Compares encodings, so it works for every type without a comparison of its own.
bool VEXASNObject::is_default_value() const {
  if (default_ == nullptr || !is_present()) return false;
  VEXASNBuffer tmp;
  if (write_tlv(tmp) != 0) return false;
  return tmp == *default_;
}

int VEXASNObject::apply_default() {
  if (default_ == nullptr) return VALUE_MISSING;
  VEXASNCBuffer c(default_->data(), default_->length());
  // Without this mark, read would find the value equal to the default and fail with
  // DEFAULT_ENCODED.
  applying_default_ = true;
  int rc = read(c);
  applying_default_ = false;
  return rc;
}

int VEXASNObject::set_tag(unsigned tag) {
  tag_ = tag;
  invalidate_encoding();
  return OK;
}

int VEXASNObject::set_class(unsigned cls) {
  // The class takes two bits of the identifier octet, so 3 is the highest.
  if (cls > 3) return BAD_PARAMETER;
  class_ = static_cast<uint8_t>(cls);
  invalidate_encoding();
  return OK;
}

void VEXASNObject::set_secure(bool s) { secure_ = s; }

// An absent object counts as an empty encoding and sorts before any present one. When one encoding
// is the start of the other, the shorter comes first, with no zero padding as in der_set_compare.
int VEXASNObject::compare(const VEXASNObject& other) const {
  VEXASNBuffer a, b;
  if (is_present()) write_tlv(a);
  if (other.is_present()) other.write_tlv(b);
  size_t n = a.length() < b.length() ? a.length() : b.length();
  int c = n > 0 ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c;
  if (a.length() == b.length()) return 0;
  return a.length() < b.length() ? -1 : 1;
}

// The general form shows only the encoded size, and a value that cannot be encoded is shown as
// absent.
void VEXASNObject::display(std::ostream& os) const {
  VEXASNBuffer b;
  if (!is_present() || write_tlv(b) != 0) {
    os << "(absent)";
    return;
  }
  os << b.length() << " bytes";
}

void VEXASNObject::dump(std::ostream& os, int indent) const {
  os << std::string(static_cast<size_t>(indent) * 2, ' ') << getInstanceName() << ": ";
  if (!is_present()) os << "(absent)";
  else display(os);
  os << '\n';
}

std::ostream& operator<<(std::ostream& os, const VEXASNObject& o) {
  o.display(os);
  return os;
}
