// Byte buffers of the ASN.1 codec.
//  VEXASNBuffer  - an owned, growable byte string with a small inline area
//                  (most primitive values fit without a heap block). A
//                  sensitive buffer wipes every block it lets go of.
//  VEXASNCBuffer - a read cursor over bytes the caller keeps alive: the
//                  current position, the count of bytes that remain, and the
//                  nesting depth of the decode in progress.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "vexbuffer.h"

class VEXASNBuffer {
 public:
  VEXASNBuffer() = default;
  explicit VEXASNBuffer(bool sensitive) : sensitive_(sensitive) {}
  VEXASNBuffer(const void* data, size_t len, bool sensitive = false);
  VEXASNBuffer(const VEXASNBuffer& o);
  VEXASNBuffer(VEXASNBuffer&& o) noexcept;
  VEXASNBuffer& operator=(const VEXASNBuffer& o);
  VEXASNBuffer& operator=(VEXASNBuffer&& o) noexcept;
  ~VEXASNBuffer();

  const uint8_t* data() const { return p_; }
  uint8_t* data() { return p_; }
  size_t length() const { return len_; }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  bool isSensitive() const { return sensitive_; }
  void setSensitive(bool s) { sensitive_ = sensitive_ || s; }

  void assign(const void* data, size_t len);
  void append(const void* data, size_t len);
  void append(uint8_t byte) {
    if (len_ == cap_) grow(len_ + 1);
    p_[len_++] = byte;
  }
  void resize(size_t len);  // new bytes are zero
  void reserve(size_t cap) {
    if (cap > cap_) grow(cap);
  }
  // Inserts n zero bytes at pos (used to widen a length field in place).
  void insert_gap(size_t pos, size_t n);
  void clear();  // length 0; wiped when sensitive

  uint8_t operator[](size_t i) const { return p_[i]; }
  uint8_t& operator[](size_t i) { return p_[i]; }
  std::string_view view() const { return {reinterpret_cast<const char*>(p_), len_}; }
  std::string str() const { return std::string(view()); }
  VEXBuffer toVEXBuffer() const { return VEXBuffer(p_, len_, sensitive_); }
  friend bool operator==(const VEXASNBuffer& a, const VEXASNBuffer& b) {
    return a.len_ == b.len_ && (a.len_ == 0 || std::memcmp(a.p_, b.p_, a.len_) == 0);
  }

 private:
  static constexpr size_t kInline = 32;
  void grow(size_t need);
  void release();
  bool isInline() const { return p_ == inline_; }

  uint8_t* p_ = inline_;
  size_t len_ = 0;
  size_t cap_ = kInline;
  bool sensitive_ = false;
  uint8_t inline_[kInline] = {};
};

class VEXASNCBuffer {
 public:
  VEXASNCBuffer() = default;
  VEXASNCBuffer(const void* data, size_t len)
      : p_(static_cast<const uint8_t*>(data)), n_(data != nullptr ? len : 0) {}
  VEXASNCBuffer(const VEXBuffer& b) : p_(b.data()), n_(b.length()) {}      // NOLINT
  VEXASNCBuffer(const VEXASNBuffer& b) : p_(b.data()), n_(b.length()) {}   // NOLINT
  // Text without its terminating NUL.
  explicit VEXASNCBuffer(const char* text)
      : p_(reinterpret_cast<const uint8_t*>(text)), n_(text != nullptr ? std::strlen(text) : 0) {}
  explicit VEXASNCBuffer(std::string_view s)
      : p_(reinterpret_cast<const uint8_t*>(s.data())), n_(s.size()) {}

  const uint8_t* data() const { return p_; }
  size_t length() const { return n_; }
  size_t remaining() const { return n_; }
  bool empty() const { return n_ == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(p_), n_}; }

  // End-of-contents octets (00 00) at the cursor. DER never has them; the
  // decoder rejects indefinite lengths before it could look for them.
  bool check_EOC() const { return n_ >= 2 && p_[0] == 0 && p_[1] == 0; }
  void advance(size_t k) {
    if (k > n_) k = n_;
    p_ += k;
    n_ -= k;
  }
  void set_remaining(size_t n) { n_ = n; }

  // A sub-cursor over the next len bytes (len <= remaining), one level deeper.
  VEXASNCBuffer sub(size_t len) const {
    VEXASNCBuffer c(*this);
    c.n_ = len;
    c.depth_ = depth_ + 1;
    return c;
  }
  unsigned depth() const { return depth_; }
  void set_depth(unsigned d) { depth_ = d; }

  // The shared copy of the input that decoded composites keep as their
  // received encoding (set by the outermost composite of a decode).
  // The pointer refers to a holder that outlives the decode (the outermost
  // composite's frame); null when the cursor is over the caller's bytes.
  const std::shared_ptr<const VEXASNBuffer>* owner() const { return owner_; }
  void set_owner(const std::shared_ptr<const VEXASNBuffer>* o) { owner_ = o; }

 private:
  const uint8_t* p_ = nullptr;
  size_t n_ = 0;
  unsigned depth_ = 0;
  const std::shared_ptr<const VEXASNBuffer>* owner_ = nullptr;
};
