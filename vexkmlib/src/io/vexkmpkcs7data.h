// PKCS#7 data from certificate items: one DER ContentInfo holding a
// SignedData that carries the certificates only (no content, no signer).
#pragma once
#include <cstdint>

#include "vexkm.h"

// Back end of VEXKM_BuildPKCS7Data: *data (library allocator) and *length
// on success; *data is null first and stays null on failure.
int KMCMS_BuildPKCS7Data(const VEXKM_CertItemList* list, unsigned char** data, uint32_t* length);
