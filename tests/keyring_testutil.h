// Key-ring files built byte by byte from the published layout, without the
// code under test: big-endian lengths, the header check and the trailer
// from libcrypto's own MD5. Tests compare what the reader makes of these
// bytes, and what the writer produces, against them.
#pragma once
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace keyringtest {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes md5(const Bytes& a, const Bytes& b) {
  Bytes out(16);
  unsigned len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  EVP_DigestUpdate(ctx, a.data(), a.size());
  EVP_DigestUpdate(ctx, b.data(), b.size());
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  return out;
}

// One record as the layout describes it: seven fields and the flags byte.
struct Record {
  std::array<Bytes, 7> fields;
  uint8_t flags = 0;
  // Lengths written instead of the real ones (hostile files).
  std::array<int, 7> lengthOverride{-1, -1, -1, -1, -1, -1, -1};
};

inline Bytes labelField(const std::string& text) {
  Bytes b = bytesOf(text);
  b.push_back(0);
  return b;
}

struct File {
  std::string password;  // its bytes; "" for none
  uint32_t expiry = 0;
  std::vector<Record> records;
  bool endMark = true;

  Bytes header() const {
    Bytes h{0x37, 0x48, 1, 1, uint8_t(expiry >> 24), uint8_t(expiry >> 16), uint8_t(expiry >> 8),
            uint8_t(expiry)};
    Bytes check = md5(bytesOf(password), h);
    h.insert(h.end(), check.begin(), check.begin() + 8);
    return h;
  }

  // Header, records, end mark and trailer.
  Bytes bytes() const {
    Bytes out = header();
    for (const Record& r : records) {
      for (size_t i = 0; i < 7; ++i) {
        size_t len = r.lengthOverride[i] >= 0 ? size_t(r.lengthOverride[i]) : r.fields[i].size();
        out.push_back(uint8_t(len >> 8));
        out.push_back(uint8_t(len));
      }
      out.push_back(r.flags);
      out.push_back(0);
      for (const Bytes& f : r.fields) out.insert(out.end(), f.begin(), f.end());
    }
    if (endMark) out.insert(out.end(), 16, 0);
    Bytes trailer = md5(bytesOf(password), out);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
  }
};

}  // namespace keyringtest
