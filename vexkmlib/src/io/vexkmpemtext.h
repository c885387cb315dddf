// PEM text as the library writes it: base64 in lines of 64 characters
// between "-----BEGIN <label>-----" and "-----END <label>-----".
#pragma once
#include <string>

#include "vexbuffer.h"

namespace vexkm {
// The text of base64 already encoded; no armour lines when label is null.
std::string pemText(const char* label, const unsigned char* base64, unsigned length);

// der encoded as one PEM block with the label into out: VEXKM_OK or the
// base64 encoder's code.
int pemOfDer(const char* label, const VEXBuffer& der, std::string& out);
}  // namespace vexkm
