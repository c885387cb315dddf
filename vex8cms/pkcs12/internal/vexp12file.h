// Whole-file reads and crash-safe writes of PKCS#12 files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "vexbuffer.h"

namespace vexp12file {

// Largest file read (bigger files are refused as not PKCS#12).
constexpr size_t kMaxFileSize = size_t{1} << 30;

// Suffix of the temporary files of a write: "<file>.tmp.XXXXXX".
constexpr const char* kTempSuffix = ".tmp.";

// The file's bytes. 574031 when it does not exist, 574008 when it cannot be
// read, 574017 when it is larger than kMaxFileSize.
VEXBuffer readFile(const std::string& path);

// Writes the bytes to a new file in the same directory (mode 0600), flushes
// it to disk, then puts it in place and flushes the directory: a crash leaves
// either the old file or the new one. replace false: the file must not exist
// yet (574030 when it does), and an existing one is never overwritten.
// A path that is a symbolic link is written at the link's target.
// After a successful write the temporary files that killed writers left
// beside the file are removed.
// 574009 when the write fails; the old file is then untouched.
void writeFileAtomically(const std::string& path, const uint8_t* data, size_t length, bool replace);

}  // namespace vexp12file
