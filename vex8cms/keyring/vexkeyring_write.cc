// The key-ring writer: the whole file is assembled in memory first (header,
// records, end mark, MD5 trailer), then put in place by replacing the old
// file in one rename, so a failure at any point leaves the old file whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "vexkeyring.h"
#include "vexfile.h"
#include "vextempfile.h"

namespace vexkeyring {
namespace {
// Appends one record (header and body) to the image, or WRITE_FAILED when
// it does not fit the record buffer. A field over 65535 bytes cannot be
// described by its length at all and fails the same way.
Status appendRecord(const VEXKeyRingEntry& entry, VEXBuffer& image) {
  // An entry without fields and flags (a reader makes one of a record header
  // with only its unused last byte set) would be 16 zero bytes: the end
  // mark, which would cut every later entry off. It holds nothing, so it is
  // left out.
  bool nothing = entry.flags() == 0;
  for (size_t i = 0; i < kFieldCount && nothing; ++i) nothing = entry.field(i).empty();
  if (nothing) return Status::OK;
  uint8_t rh[kRecordHeaderLength] = {};
  size_t total = kRecordHeaderLength;
  for (size_t i = 0; i < kFieldCount; ++i) {
    size_t len = entry.field(i).length();
    if (len > 0xFFFF) return Status::WRITE_FAILED;
    rh[2 * i] = static_cast<uint8_t>(len >> 8);
    rh[2 * i + 1] = static_cast<uint8_t>(len);
    total += len;
  }
  if (total > kRecordBufferSize) return Status::WRITE_FAILED;
  rh[14] = entry.flags();
  image.append(rh, sizeof rh);
  for (size_t i = 0; i < kFieldCount; ++i) {
    const VEXBuffer& f = entry.field(i);
    if (!f.empty()) image.append(f.data(), f.length());
  }
  return Status::OK;
}

// Closes the descriptor and, unless kept, removes the file it was made for.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  bool close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }
  void keep() { kept_ = true; }
  void track(const std::string& path) { path_ = path; }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
  bool kept_ = false;
};

}  // namespace

Status format(const VEXKeyRingList& list, const char* password,
              const VEXKRYCompositeAlgorithmFactory& factory, VEXBuffer& image) {
  image.setSensitive(true);  // the records carry private keys
  image.clear();
  try {
    VEXBuffer pw = passwordBytes(password);
    auto digest = factory.makeDigestAlgorithm(VEXKRYDigest::MD5);
    auto header = makeHeader(pw, list.expiry, factory);
    // One allocation for the whole image: growing a sensitive buffer wipes
    // and copies everything appended so far.
    size_t total = kHeaderLength + kEndMarkLength + kTrailerLength;
    for (const VEXKeyRingEntry& entry : list.entries) {
      total += kRecordHeaderLength;
      for (size_t i = 0; i < kFieldCount; ++i) total += entry.field(i).length();
    }
    image.reserve(total);
    image.append(header.data(), header.size());
    for (const VEXKeyRingEntry& entry : list.entries) {
      Status s = appendRecord(entry, image);
      if (s != Status::OK) {
        image.clear();
        return s;
      }
    }
    const uint8_t endMark[kEndMarkLength] = {};
    image.append(endMark, sizeof endMark);
    digest->update(pw);
    digest->update(image);
    VEXBuffer trailer = digest->final();
    image.append(trailer.data(), trailer.length());
  } catch (const std::bad_alloc&) {
    image.clear();
    return Status::NO_MEMORY;
  } catch (...) {
    image.clear();
    throw;
  }
  return list.entries.empty() ? Status::NOTHING_TO_WRITE : Status::OK;
}

Status replaceFile(const std::string& path, const VEXBuffer& bytes) {
  if (path.empty()) return Status::CANNOT_OPEN;
  // The temporary file (mode 0600) has no name while it is written, where
  // the file system allows, so that a writer killed meanwhile leaves nothing;
  // it is named "<path>.tmpXXXXXX" only for the rename.
  const std::string prefix = path + ".tmp";
  std::string name;
  int fd = vextempfile::create(prefix, name);
  if (fd < 0) return Status::CANNOT_OPEN;
  TempFile temp(fd, name);
  if (!vexfile::writeAll(temp.fd(), bytes.data(), bytes.length())) return Status::WRITE_FAILED;
  if (::fsync(temp.fd()) != 0) return Status::WRITE_FAILED;
  // A new file is linked straight to its name, complete, so that a kill
  // leaves no file or this one; one that replaces another goes through a
  // temporary name and rename.
  if (!(name.empty() && vextempfile::linkInPlace(temp.fd(), name, path))) {
    if (!vextempfile::giveName(temp.fd(), prefix, name)) return Status::WRITE_FAILED;
    temp.track(name);
    // Renamed while still open (and locked): no sweep takes it for a left-over.
    if (::rename(temp.path().c_str(), path.c_str()) != 0) return Status::WRITE_FAILED;
  }
  temp.keep();
  if (!temp.close()) return Status::WRITE_FAILED;
  // The rename itself lasts only once the directory is on disk too; the
  // file is complete either way, so a failure here changes nothing.
  vexfile::syncDirectory(vexfile::directoryOf(path));
  // A writer killed in the instant between naming its file and the rename
  // left that name: the next write takes it away.
  vextempfile::removeLeftovers(prefix);
  return Status::OK;
}
}  // namespace vexkeyring
