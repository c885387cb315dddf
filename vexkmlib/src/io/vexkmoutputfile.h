// The files and memory a call hands its caller: an output file written in
// place (a file the call made is removed again when writing fails) and a
// DER copy from the library's allocator. Export files that must replace an
// old file whole go through the atomic writer (temp file and rename)
// instead.
#pragma once
#include <sys/types.h>

#include <cstddef>

#include "vexbuffer.h"

namespace vexkm {
struct OutputFileRules {
  // A new file's mode before the umask.
  mode_t createMode = 0666;
  // An existing file keeps only its owner's bits (it is to hold a secret).
  bool ownerOnly = false;
  // Only a regular file is written over: a FIFO (opened without waiting for
  // a reader), a device or a directory is refused. Off: any file that opens
  // for writing is truncated and written.
  bool regularOnly = true;
};

// Writes length bytes to fileName: made with rules.createMode, or an existing
// file truncated. A file this call made is removed again when writing fails.
// VEXKM_OK, VEXKM_ERR_FILE_OPEN_TO_WRITE, VEXKM_ERR_FILE_WRITE.
int writeOutputFile(const char* fileName, const void* data, size_t length, const OutputFileRules& rules);

// A copy of der in new memory from the library's allocator (freed with
// VEXKM_Free; one byte for empty DER so that it is never null), or null when
// the memory cannot be had.
unsigned char* copyForCaller(const VEXBuffer& der);
}  // namespace vexkm
