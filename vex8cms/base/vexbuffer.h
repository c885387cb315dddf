// Byte buffers of the companion library. A buffer marked sensitive (keys,
// passwords) wipes every storage block it lets go of: on growth, clear and
// destruction.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

class VEXBuffer {
 public:
  VEXBuffer() = default;
  explicit VEXBuffer(size_t size, bool sensitive = false);
  VEXBuffer(const void* data, size_t len, bool sensitive = false);
  VEXBuffer(const VEXBuffer& o);
  VEXBuffer(VEXBuffer&& o) noexcept;
  VEXBuffer& operator=(const VEXBuffer& o);
  VEXBuffer& operator=(VEXBuffer&& o) noexcept;
  virtual ~VEXBuffer();

  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }
  size_t length() const { return len_; }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  bool isSensitive() const { return sensitive_; }
  void setSensitive(bool s) { sensitive_ = s; }

  void assign(const void* data, size_t len);
  void append(const void* data, size_t len);
  void append(uint8_t byte) { append(&byte, 1); }
  void resize(size_t len);      // new bytes are zero
  void reserve(size_t cap);
  void clear();                 // length 0, storage wiped when sensitive
  // Hands the storage to the caller as a malloc'd block (null when empty);
  // the buffer is left empty.
  uint8_t* release(size_t* len);

  uint8_t& operator[](size_t i) { return data_[i]; }
  uint8_t operator[](size_t i) const { return data_[i]; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), len_}; }
  friend bool operator==(const VEXBuffer& a, const VEXBuffer& b);

 private:
  void freeStorage();
  uint8_t* data_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;
  bool sensitive_ = false;
};

// A fixed buffer over caller memory; the name of the fast variant the
// companion interfaces take.
using VEXFastBuffer = VEXBuffer;
