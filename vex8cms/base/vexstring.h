// Text of the companion library: a byte string (UTF-8 by convention) with the
// small set of operations the key-management code uses.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

class VEXString {
 public:
  VEXString() = default;
  VEXString(const char* s) : s_(s != nullptr ? s : "") {}  // NOLINT: implicit by design
  VEXString(const char* s, size_t n) : s_(s != nullptr ? std::string(s, n) : std::string()) {}
  VEXString(std::string s) : s_(std::move(s)) {}  // NOLINT
  VEXString(std::string_view s) : s_(s) {}         // NOLINT
  virtual ~VEXString() = default;
  VEXString(const VEXString&) = default;
  VEXString(VEXString&&) noexcept = default;
  VEXString& operator=(const VEXString&) = default;
  VEXString& operator=(VEXString&&) noexcept = default;

  const char* c_str() const { return s_.c_str(); }
  const char* data() const { return s_.data(); }
  char* data() { return s_.data(); }
  size_t length() const { return s_.size(); }
  size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  void clear() { s_.clear(); }
  // Overwrites the characters before releasing them (passwords).
  void wipe();

  const std::string& str() const { return s_; }
  std::string& str() { return s_; }
  operator std::string_view() const { return s_; }  // NOLINT

  VEXString& operator+=(const VEXString& o) { s_ += o.s_; return *this; }
  VEXString& operator+=(const char* o) { s_ += (o != nullptr ? o : ""); return *this; }
  VEXString& operator+=(char c) { s_ += c; return *this; }
  friend VEXString operator+(const VEXString& a, const VEXString& b) { return VEXString(a.s_ + b.s_); }
  friend bool operator==(const VEXString& a, const VEXString& b) { return a.s_ == b.s_; }
  friend bool operator==(const VEXString& a, const char* b) { return b != nullptr && a.s_ == b; }
  friend auto operator<=>(const VEXString& a, const VEXString& b) { return a.s_ <=> b.s_; }

  size_t find(const VEXString& what, size_t pos = 0) const { return s_.find(what.s_, pos); }
  size_t rfind(char c) const { return s_.rfind(c); }
  VEXString substr(size_t pos, size_t n = std::string::npos) const { return VEXString(s_.substr(pos, n)); }
  bool startsWith(std::string_view p) const { return s_.starts_with(p); }
  bool endsWith(std::string_view p) const { return s_.ends_with(p); }
  // Case-insensitive comparison (ASCII).
  bool equalsIgnoreCase(std::string_view o) const;
  VEXString toLower() const;
  VEXString toUpper() const;

  static constexpr size_t npos = std::string::npos;

 private:
  std::string s_;
};
