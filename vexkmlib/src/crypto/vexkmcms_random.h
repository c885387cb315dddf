// Random data and password strength of the key-management layer.
#pragma once
#include <cstddef>

#include "vexbuffer.h"

// length random bytes from the process-wide factory; seed may be null.
// Without a factory: VEXException VEXErr::INVALID_ARGUMENT.
VEXBuffer KMCMS_GenerateRandomData(size_t length, const VEXBuffer* seed);
unsigned char KMCMS_CheckPasswordStrength(const char* password);
