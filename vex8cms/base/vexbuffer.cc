/*
 * Owns a growable malloc'd byte block in which the first len_ of cap_ bytes are live. Assigning,
 * appending and enlarging go through reserve, which alone allocates; freeStorage, reserve and
 * release are where a block leaves the object. The sensitive flag decides whether abandoned bytes
 * are wiped, so it has to be set before secrets are dropped.
 */
#include "vexbuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "vexmemory.h"

VEXBuffer::VEXBuffer(size_t size, bool sensitive) : sensitive_(sensitive) { resize(size); }

VEXBuffer::VEXBuffer(const void* data, size_t len, bool sensitive) : sensitive_(sensitive) {
  assign(data, len);
}

VEXBuffer::VEXBuffer(const VEXBuffer& o) : sensitive_(o.sensitive_) { assign(o.data_, o.len_); }

VEXBuffer::VEXBuffer(VEXBuffer&& o) noexcept
    : data_(o.data_), len_(o.len_), cap_(o.cap_), sensitive_(o.sensitive_) {
  o.data_ = nullptr;
  o.len_ = o.cap_ = 0;
}

VEXBuffer& VEXBuffer::operator=(const VEXBuffer& o) {
  if (this != &o) {
    // Sticky: a sensitive target stays so after taking plain data. Raised before assign so that
    // the old contents are wiped too.
    sensitive_ = sensitive_ || o.sensitive_;
    assign(o.data_, o.len_);
  }
  return *this;
}

VEXBuffer& VEXBuffer::operator=(VEXBuffer&& o) noexcept {
  if (this != &o) {
    freeStorage();
    data_ = o.data_;
    len_ = o.len_;
    cap_ = o.cap_;
    sensitive_ = sensitive_ || o.sensitive_;
    o.data_ = nullptr;
    o.len_ = o.cap_ = 0;
  }
  return *this;
}

VEXBuffer::~VEXBuffer() { freeStorage(); }

void VEXBuffer::freeStorage() {
  if (data_ != nullptr) {
    if (sensitive_) vex_wipe(data_, cap_);
    std::free(data_);
  }
  data_ = nullptr;
  len_ = cap_ = 0;
}

void VEXBuffer::reserve(size_t cap) {
  if (cap <= cap_) return;
  // Doubles from 16, so a request for 50 gives 64; if doubling would wrap, the exact request is
  // used. A failed malloc leaves the buffer unchanged.
  size_t newCap = cap_ == 0 ? 16 : cap_;
  while (newCap < cap) newCap = newCap * 2 > newCap ? newCap * 2 : cap;
  auto* p = static_cast<uint8_t*>(std::malloc(newCap));
  if (p == nullptr) throw std::bad_alloc();
  if (len_ > 0) std::memcpy(p, data_, len_);
  if (data_ != nullptr) {
    if (sensitive_) vex_wipe(data_, cap_);
    std::free(data_);
  }
  data_ = p;
  cap_ = newCap;
}

void VEXBuffer::assign(const void* data, size_t len) {
  if (data == data_ && len == len_) return;
  if (len == 0) {
    clear();
    return;
  }
  // The source may lie inside this buffer.
  if (data_ != nullptr && data >= data_ && data < data_ + cap_) {
    std::memmove(data_, data, len);
    if (sensitive_ && len < len_) vex_wipe(data_ + len, len_ - len);
    len_ = len;
    return;
  }
  // Zeroing len_ first keeps reserve from copying bytes about to be overwritten.
  clear();
  reserve(len);
  std::memcpy(data_, data, len);
  len_ = len;
}

void VEXBuffer::append(const void* data, size_t len) {
  if (len == 0) return;
  if (data_ != nullptr && data >= data_ && data < data_ + cap_) {
    // reserve may free the block data points into, so the source is copied out first; the copy
    // lies elsewhere, so the recursion ends after one step.
    VEXBuffer copy(data, len, sensitive_);
    append(copy.data_, copy.len_);
    return;
  }
  reserve(len_ + len);
  std::memcpy(data_ + len_, data, len);
  len_ += len;
}

void VEXBuffer::resize(size_t len) {
  if (len > len_) {
    reserve(len);
    std::memset(data_ + len_, 0, len - len_);
  } else if (sensitive_ && len < len_) {
    vex_wipe(data_ + len, len_ - len);
  }
  len_ = len;
}

void VEXBuffer::clear() {
  if (sensitive_ && data_ != nullptr) vex_wipe(data_, len_);
  len_ = 0;
}

uint8_t* VEXBuffer::release(size_t* len) {
  if (len != nullptr) *len = len_;
  if (len_ == 0) {
    freeStorage();
    return nullptr;
  }
  uint8_t* p = data_;
  // Only the unused tail is wiped; the caller must std::free the block and wipe its live bytes.
  if (cap_ > len_ && sensitive_) vex_wipe(p + len_, cap_ - len_);
  data_ = nullptr;
  len_ = cap_ = 0;
  return p;
}

bool operator==(const VEXBuffer& a, const VEXBuffer& b) {
  return a.len_ == b.len_ && (a.len_ == 0 || std::memcmp(a.data_, b.data_, a.len_) == 0);
}
