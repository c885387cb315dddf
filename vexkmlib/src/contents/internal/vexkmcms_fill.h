// Helpers with which the conversions fill exported records: a holder that
// releases a half-built record with its Free function when a throw leaves
// the scope, DER and text copies into record fields, and hex text.
#pragma once
#include <memory>
#include <string>

#include "vexasnutility.h"
#include "vexkmdat.h"

namespace vexkm {
// Owns a record until release(); the record is freed by Free otherwise.
template <class Record, void (*Free)(Record*)>
class RecordHolder {
 public:
  RecordHolder() : p_(newRecord<Record>()) {}
  ~RecordHolder() {
    if (p_ != nullptr) Free(p_);
  }
  RecordHolder(const RecordHolder&) = delete;
  RecordHolder& operator=(const RecordHolder&) = delete;
  Record* operator->() const { return p_; }
  Record& operator*() const { return *p_; }
  Record* get() const { return p_; }
  Record* release() {
    Record* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  Record* p_;
};

// DER of obj copied into a record buffer; an empty encoding leaves it absent.
inline void setRecordDer(unsigned char*& data, uint32_t& length, const VEXASNObject& obj) {
  VEXBuffer der = VEXASNUtility::getDEREncoding(obj);
  setRecordBuffer(data, length, der.data(), der.length());
}

inline void setRecordText(char*& field, const std::string& text) {
  setRecordString(field, text.c_str());
}

// Upper-case hex of the bytes, two digits each, no separators.
inline std::string hexText(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0x0F];
  }
  return out;
}

// A new T decoded from DER (the whole buffer one value); throws on failure.
template <class T>
std::unique_ptr<T> decodeDer(const VEXBuffer& der) {
  auto obj = std::make_unique<T>();
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), *obj);
  return obj;
}
}  // namespace vexkm
