// Extensions of a certificate, request or CRL from the caller's extension
// record: ready-made DER plus the seven text lists.
#pragma once
#include <cstdint>

#include "vexkm.h"

class VEXASNx509Extensions;

// Decodes the record's DER (when pointer and length are both non-zero) into
// the list, then appends the extensions of the text lists. Throws: a DER
// that does not decode (VEXASNException with the status), an extension the
// DER holds twice (VEXErr::INVALID_ARGUMENT), and every error of the text lists.
void KMCMS_BuildExtensions(VEXASNx509Extensions& exts, const VEXKM_ExtensionRecord* record);
