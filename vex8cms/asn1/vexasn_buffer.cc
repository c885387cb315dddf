/*
 * Keeps bytes in a small inline array until they outgrow it, then in a malloc'd block, and also
 * holds the table that turns status numbers into text. The pointer p_ refers either to inline_ or
 * to the heap block, and that choice decides how a buffer is moved, grown and freed. Changes to
 * the contents pass through assign, append, resize, insert_gap or clear, which call grow when the
 * capacity is too small. A buffer marked sensitive wipes bytes before it gives them up.
 */
#include <cstdlib>
#include <new>

#include "vexasnbuffer.h"
#include "vexasnstatus.h"
#include "vexmemory.h"

VEXASNBuffer::VEXASNBuffer(const void* data, size_t len, bool sensitive) : sensitive_(sensitive) {
  assign(data, len);
}

VEXASNBuffer::VEXASNBuffer(const VEXASNBuffer& o) : sensitive_(o.sensitive_) {
  assign(o.p_, o.len_);
}

// Inline bytes must be copied, because a pointer to them would refer to storage inside o. A heap
// block is taken over instead, and o is pointed back at its own inline array so that its
// destructor does not free the block.
VEXASNBuffer::VEXASNBuffer(VEXASNBuffer&& o) noexcept : sensitive_(o.sensitive_) {
  if (o.isInline()) {
    std::memcpy(inline_, o.inline_, o.len_);
    len_ = o.len_;
    if (o.sensitive_) vex_wipe(o.inline_, o.len_);
  } else {
    p_ = o.p_;
    len_ = o.len_;
    cap_ = o.cap_;
    o.p_ = o.inline_;
    o.cap_ = kInline;
  }
  o.len_ = 0;
}

VEXASNBuffer& VEXASNBuffer::operator=(const VEXASNBuffer& o) {
  if (this != &o) {
    // The flag is only ever raised by assignment: once a buffer has held secret bytes it goes on
    // wiping, even after taking ordinary contents.
    sensitive_ = sensitive_ || o.sensitive_;
    assign(o.p_, o.len_);
  }
  return *this;
}

VEXASNBuffer& VEXASNBuffer::operator=(VEXASNBuffer&& o) noexcept {
  if (this == &o) return *this;
  release();
  sensitive_ = sensitive_ || o.sensitive_;
  if (o.isInline()) {
    std::memcpy(inline_, o.inline_, o.len_);
    len_ = o.len_;
    if (o.sensitive_) vex_wipe(o.inline_, o.len_);
  } else {
    p_ = o.p_;
    len_ = o.len_;
    cap_ = o.cap_;
    o.p_ = o.inline_;
    o.cap_ = kInline;
  }
  o.len_ = 0;
  return *this;
}

VEXASNBuffer::~VEXASNBuffer() { release(); }

void VEXASNBuffer::release() {
  // Wipes the whole capacity, not just len_ bytes, so remains of longer earlier contents go too.
  // It must run before the block is freed and p_ reset.
  if (sensitive_) vex_wipe(p_, isInline() ? kInline : cap_);
  if (!isInline()) std::free(p_);
  p_ = inline_;
  cap_ = kInline;
  len_ = 0;
}

// Doubles the capacity, or takes need if that is larger: 64 asked for 65 becomes 128, asked for
// 200 becomes 200. The new block is obtained first, so a bad_alloc leaves the contents untouched.
void VEXASNBuffer::grow(size_t need) {
  size_t cap = cap_ * 2;
  if (cap < need) cap = need;
  auto* np = static_cast<uint8_t*>(std::malloc(cap));
  if (np == nullptr) throw std::bad_alloc();
  if (len_ > 0) std::memcpy(np, p_, len_);
  if (sensitive_) vex_wipe(p_, isInline() ? kInline : cap_);
  if (!isInline()) std::free(p_);
  p_ = np;
  cap_ = cap;
}

// A null source or zero length empties the buffer but keeps its capacity for the next use.
void VEXASNBuffer::assign(const void* data, size_t len) {
  if (data == p_ && len == len_) return;
  if (len == 0 || data == nullptr) {
    clear();
    return;
  }
  if (data >= p_ && data < p_ + cap_) {  // source inside this buffer
    std::memmove(p_, data, len);
    if (sensitive_ && len < len_) vex_wipe(p_ + len, len_ - len);
    len_ = len;
    return;
  }
  // The old bytes are wiped here because the new contents may be shorter. Setting len_ to 0 first
  // also keeps grow from copying bytes about to be replaced.
  if (sensitive_ && len_ > 0) vex_wipe(p_, len_);
  len_ = 0;
  if (len > cap_) grow(len);
  std::memcpy(p_, data, len);
  len_ = len;
}

void VEXASNBuffer::append(const void* data, size_t len) {
  if (len == 0) return;
  if (len_ + len > cap_) {
    // The source may lie inside this buffer: keep its offset across growth.
    const auto* src = static_cast<const uint8_t*>(data);
    if (src >= p_ && src < p_ + cap_) {
      // grow frees the old block, which would leave src dangling, so the position is kept as an
      // offset and applied to the new block.
      size_t off = static_cast<size_t>(src - p_);
      grow(len_ + len);
      std::memmove(p_ + len_, p_ + off, len);
      len_ += len;
      return;
    }
    grow(len_ + len);
  }
  std::memmove(p_ + len_, data, len);
  len_ += len;
}

// Added bytes read as zero; when a sensitive buffer shrinks, the cut-off tail is wiped.
void VEXASNBuffer::resize(size_t len) {
  if (len > cap_) grow(len);
  if (len > len_) std::memset(p_ + len_, 0, len - len_);
  else if (sensitive_ && len < len_) vex_wipe(p_ + len, len_ - len);
  len_ = len;
}

// Opens n zero bytes at pos and shifts the tail up: AB CD with pos 1 and n 2 becomes AB 00 00 CD.
// A pos past the end is treated as the end.
void VEXASNBuffer::insert_gap(size_t pos, size_t n) {
  if (pos > len_) pos = len_;
  if (len_ + n > cap_) grow(len_ + n);
  std::memmove(p_ + pos + n, p_ + pos, len_ - pos);
  std::memset(p_ + pos, 0, n);
  len_ += n;
}

void VEXASNBuffer::clear() {
  if (sensitive_ && len_ > 0) vex_wipe(p_, len_);
  len_ = 0;
}

// The result is a string literal, so it is not null and needs no freeing; an unlisted status gets
// the general text.
const char* VEXASNStatus::text(int status) {
  switch (status) {
    case OK: return "success";
    case DECODE_ERROR: return "malformed encoding";
    case TRUNCATED: return "encoding runs past the end of the input";
    case BAD_TAG: return "unexpected tag";
    case BAD_LENGTH: return "length not in DER form";
    case BAD_PARAMETER: return "bad parameter or index";
    case VALUE_MISSING: return "mandatory value missing";
    case BAD_VALUE: return "contents not in DER form";
    case TRAILING_DATA: return "trailing bytes after the value";
    case TOO_DEEP: return "nesting too deep";
    case NO_PROGRESS: return "list element consumed no bytes";
    case INTEGER_OVERFLOW: return "integer does not fit";
    case BAD_STRING: return "character outside the string's code set";
    case NOT_SELECTED: return "no alternative selected";
    case POLYMORPHIC_IMPLICIT: return "implicit tag on a polymorphic type";
    case SET_ORDER: return "SET OF elements not in DER order";
    case BAD_TIME: return "time not in DER form";
    case INDEFINITE_LENGTH: return "indefinite length";
    case BAD_CONSTRUCTION: return "constructed bit wrong for the type";
    case DEFAULT_ENCODED: return "default value encoded";
    case REGISTRATION_FAILED: return "child cannot be registered";
    case CONTENT_TYPE_MISMATCH: return "content does not match its content type";
    case NO_VALUE: return "value not set";
    case EMPTY_NOT_PERMITTED: return "empty list not permitted";
    case UNKNOWN_OID: return "unknown object identifier";
    case ENCODING_ERROR: return "value cannot be encoded";
    case WRONG_PASSWORD: return "wrong password";
    case INVALID_DATE: return "invalid date";
    default: return "ASN.1 error";
  }
}
