// What the issuing functions hand out: a certificate or CRL written to a
// file (raw DER, base64 armour or PEM) and a DER copy in caller memory.
#pragma once
#include <cstdint>

#include "vexbuffer.h"

// Writes the bytes to fileName ("wb": made, or an existing regular file
// truncated). A file this call made is removed again when writing fails.
// VEXKM_ERR_FILE_OPEN_TO_WRITE, VEXKM_ERR_FILE_WRITE.
int KMCMS_WriteDERFile(const char* fileName, const VEXBuffer& der);
// Writes der as one PEM block with the label ("-----BEGIN <label>-----",
// base64 in lines of 64), with the same file rules.
int KMCMS_WritePEMFile(const char* fileName, const char* label, const VEXBuffer& der);
// A certificate file: base64 armour "CERTIFICATE" when base64, else DER.
int KMCMS_WriteCertFile(const char* fileName, const VEXBuffer& der, bool base64);
// A copy of der in new memory from the library's allocator (the caller
// frees it with VEXKM_Free): *out and *length set, 0; VEXKM_ERR_MEMORY_ALLOCATE.
int KMCMS_CopyOut(const VEXBuffer& der, unsigned char** out, uint32_t* length);
