// The key-ring reader: one sequential pass, every byte before the trailer
// fed to a running MD5 that starts with the password, every length checked
// against what the record holds. Nothing of a file that fails is kept.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "vexkeyring.h"

namespace vexkeyring {
namespace {
// Reads from the source and feeds what it read to the running digest.
class DigestingReader {
 public:
  DigestingReader(VEXKeyRingSource& source, VEXKRYDigestAlgorithm& digest)
      : source_(source), digest_(digest) {}
  size_t read(void* out, size_t len) {
    size_t n = source_.read(out, len);
    if (n != 0) digest_.update(out, n);
    return n;
  }
  // The trailer is not part of what it guards.
  size_t readUndigested(void* out, size_t len) { return source_.read(out, len); }

 private:
  VEXKeyRingSource& source_;
  VEXKRYDigestAlgorithm& digest_;
};

bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

size_t fieldLength(const uint8_t* rh, size_t i) { return (size_t{rh[2 * i]} << 8) | rh[2 * i + 1]; }

// Takes the seven fields from the body in order. A field never reaches past
// the body; a label must end inside its field.
Status parseRecord(VEXKeyRingEntry& entry, const uint8_t* rh, const uint8_t* body,
                   size_t bodyLength) {
  entry.setFlags(rh[14]);
  size_t pos = 0;
  for (size_t i = 0; i < kFieldCount; ++i) {
    size_t len = fieldLength(rh, i);
    if (len > bodyLength - pos) return Status::BAD_FORMAT;
    if (len != 0) entry.setField(i, body + pos, len);
    pos += len;
  }
  if (pos != bodyLength) return Status::IO;
  const VEXBuffer& label = entry.field(kLabel);
  if (!label.empty() && std::memchr(label.data(), 0, label.length()) == nullptr)
    return Status::BAD_FORMAT;
  return Status::OK;
}

Status readRecords(DigestingReader& in, VEXKeyRingList& list, VEXBuffer& body) {
  for (;;) {
    uint8_t rh[kRecordHeaderLength];
    size_t n = in.read(rh, sizeof rh);
    if (n == 0) return Status::BAD_FORMAT;  // the file ended without an end mark
    if (n < sizeof rh) return Status::BAD_FORMAT;
    if (allZero(rh, sizeof rh)) return Status::OK;
    size_t length = recordLength(rh);
    size_t want = length < kRecordBufferSize ? length : kRecordBufferSize;
    if (in.read(body.data(), want) < length) return Status::IO;
    list.entries.emplace_back();
    Status s = parseRecord(list.entries.back(), rh, body.data(), length);
    if (s != Status::OK) return s;
  }
}

Status readAll(VEXKeyRingSource& source, const VEXKRYCompositeAlgorithmFactory& factory,
               VEXKeyRingList& list) {
  auto digest = factory.makeDigestAlgorithm(VEXKRYDigest::MD5);
  digest->update(list.password());
  DigestingReader in(source, *digest);

  uint8_t header[kHeaderLength];
  if (in.read(header, sizeof header) < sizeof header) return Status::IO;
  Status s = checkHeader(header, list.password(), factory);
  if (s != Status::OK) return s;
  list.expiry = static_cast<int32_t>((uint32_t{header[4]} << 24) | (uint32_t{header[5]} << 16) |
                                     (uint32_t{header[6]} << 8) | uint32_t{header[7]});

  // Bodies may carry private keys and the reserved field: wiped after use.
  VEXBuffer body(kRecordBufferSize, true);
  s = readRecords(in, list, body);
  if (s != Status::OK) return s;

  VEXBuffer expected = digest->final();
  uint8_t trailer[kTrailerLength];
  if (in.readUndigested(trailer, sizeof trailer) < sizeof trailer) return Status::BAD_FORMAT;
  if (expected.length() != kTrailerLength || std::memcmp(expected.data(), trailer, kTrailerLength) != 0)
    return Status::BAD_FORMAT;
  return Status::OK;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

class FileSource : public VEXKeyRingSource {
 public:
  explicit FileSource(std::FILE* f) : f_(f) {}
  size_t read(void* out, size_t len) override { return std::fread(out, 1, len, f_.get()); }

 private:
  std::unique_ptr<std::FILE, FileCloser> f_;
};
}  // namespace

Status read(VEXKeyRingSource& source, const char* password,
            const VEXKRYCompositeAlgorithmFactory& factory, VEXKeyRingList& list) {
  list.clear();
  Status s;
  try {
    list.setPassword(password);
    s = readAll(source, factory, list);
  } catch (const std::bad_alloc&) {
    s = Status::NO_MEMORY;
  } catch (...) {
    list.clear();
    throw;
  }
  if (s != Status::OK) list.clear();
  return s;
}

Status readFile(const std::string& path, const char* password,
                const VEXKRYCompositeAlgorithmFactory& factory, VEXKeyRingList& list) {
  list.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Status::CANNOT_OPEN;
  FileSource source(f);
  return read(source, password, factory, list);
}
}  // namespace vexkeyring
