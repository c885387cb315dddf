// The certificate field holds DER certificates back to back with nothing
// between them. Only the lengths a certificate can have are taken: short
// form, or long form in one or two bytes (up to 65535, more than a field
// can hold). Indefinite lengths and longer forms are not DER certificates.
#include "vexkeyring.h"

namespace vexkeyring {
namespace {
Status split(const VEXBuffer& field, std::vector<VEXBuffer>& out) {
  const uint8_t* p = field.data();
  const size_t n = field.length();
  size_t pos = 0;
  while (pos < n) {
    size_t start = pos;
    if (n - pos < 2) return Status::BAD_FORMAT;  // a tag needs its length
    pos += 1;                                     // the tag
    uint8_t first = p[pos++];
    size_t len;
    if (first < 0x80) {
      len = first;
    } else if (first == 0x81) {
      if (n - pos < 1) return Status::BAD_FORMAT;
      len = p[pos++];
    } else if (first == 0x82) {
      if (n - pos < 2) return Status::BAD_FORMAT;
      len = (size_t{p[pos]} << 8) | p[pos + 1];
      pos += 2;
    } else {
      return Status::BAD_FORMAT;  // indefinite (0x80) or three and more length bytes
    }
    if (len > n - pos) return Status::BAD_FORMAT;
    pos += len;
    out.emplace_back(p + start, pos - start);
  }
  return Status::OK;
}
}  // namespace

Status splitCertificates(const VEXBuffer& field, std::vector<VEXBuffer>& out) {
  out.clear();
  Status s = split(field, out);
  if (s != Status::OK) out.clear();
  return s;
}
}  // namespace vexkeyring
