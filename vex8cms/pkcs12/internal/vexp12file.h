// Whole-file reads and crash-safe writes of PKCS#12 files.
#pragma once
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vexbuffer.h"

namespace vexp12file {

// Largest file read (bigger files are refused as not PKCS#12).
constexpr size_t kMaxFileSize = size_t{1} << 30;

// How long a writer waits for another writer of the same file to finish
// before it reports the file busy.
constexpr int kLockWaitMilliseconds = 10000;

// Suffix of the temporary files of a write: "<file>.tmp.XXXXXX".
constexpr const char* kTempSuffix = ".tmp.";

// What a store last saw of its file - the version it read or last wrote:
// the size and the SHA-256 of its bytes. A write replaces the file only while
// it still holds exactly these bytes. The bytes, not the file's identity or
// time, decide: a rewrite in place keeps the inode (and, within one tick of
// the clock, the time), and a copy of the very bytes put back under the name
// (a restore) loses nothing when it is replaced.
struct FileStamp {
  bool known = false;
  off_t size = 0;
  std::array<unsigned char, 32> digest{};
};

// The file's bytes; stamp, when given, receives what they were read from.
// VEXErr::DB_NOT_EXIST when it does not exist, VEXErr::DB_READ when it cannot be read, VEXErr::DB_INVALID_FILE_TYPE when
// it is larger than kMaxFileSize.
VEXBuffer readFile(const std::string& path, FileStamp* stamp = nullptr);

// Writes the bytes to a new file in the same directory (mode 0600), flushes it
// to disk, then puts it in place and flushes the directory: a crash leaves
// either the old file or the new one. replace false: the file must not exist
// yet (VEXErr::DB_ALREADY_EXISTS when it does), and an existing one is never overwritten.
// A path that is a symbolic link is written at the link's target.
//
// Replacing with a known stamp: the file is locked for the whole
// read-check-rename (writers of the file through this function take turns),
// and it is replaced only when it still holds the bytes of the stamp; when
// another writer changed or removed it since, nothing is written and VEXErr::DB_BUSY
// is raised. The same when another writer keeps the lock for longer than
// kLockWaitMilliseconds.
//
// After a successful write stamp (when given) describes the new file, and
// the temporary files that killed writers left beside it are removed.
// VEXErr::DB_WRITE when the write fails; the old file is then untouched.
void writeFileAtomically(const std::string& path, const uint8_t* data, size_t length, bool replace,
                         FileStamp* stamp = nullptr);

}  // namespace vexp12file
