// Export files written whole or not at all: the bytes go to a temporary
// file beside the target, are flushed, get their final mode and then take
// the name by rename, so a reader (or a crash) sees the old file or the new
// one, never a part, and a failed export leaves nothing behind.
#pragma once
#include <sys/types.h>

#include "vexbuffer.h"

namespace vexkm {
// Mode of files that hold a private key, and of certificate files.
inline constexpr mode_t kKeyFileMode = 0600;
inline constexpr mode_t kCertFileMode = 0644;
// VEXKM_OK, VEXKM_ERR_FILE_OPEN_TO_WRITE when the temporary file cannot be
// made (or the name is a directory), VEXKM_ERR_FILE_WRITE when writing,
// flushing or renaming fails (the temporary file is removed then).
int writeFileAtomically(const char* fileName, const VEXBuffer& bytes, mode_t mode);
}  // namespace vexkm
