// Memory helpers of the library's own code (the exported ones are in vexkm.h).
#pragma once
#include <cstddef>

#include "vexstring.h"

// Frees ptr (when not null) with VEXKM_Free, after overwriting its first len
// bytes with zeros when len is above 0. Used for every buffer of the
// exported records, which may hold keys or passwords.
void KMCMS_WipeAndFree(void* ptr, size_t len);

// derived = fileName with its extension replaced by extension (the dot
// included); 0, or the companion library's non-zero result.
int KMCMS_GetDerivedFileName(VEXString& derived, const VEXString& fileName,
                             const VEXString& extension);

// In-place code-page conversions of text of length bytes (up to its first
// zero byte); the back ends of VEXKM_A2E and VEXKM_E2A.
void KMCMS_A2E(char* buffer, int length);
void KMCMS_E2A(char* buffer, int length);

namespace vexkm {
// Diagnostics: when set, called by KMCMS_WipeAndFree with the pointer and
// length just wiped, right before the storage is freed. Returns the previous
// observer.
using WipeObserver = void (*)(const void* ptr, size_t len);
WipeObserver setWipeObserver(WipeObserver observer);
}  // namespace vexkm
