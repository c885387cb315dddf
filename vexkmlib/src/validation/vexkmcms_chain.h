// Chain validation: a length-prefixed chain buffer against a database's own
// validation manager, and chain-validator handles (a validation manager the
// caller builds with its validator flags and feeds certificate-item lists).
#pragma once
#include <cstdint>

#include "vexkm.h"

// Back end of VEXKM_ValidateCertChain. The buffer is items of a 3-byte
// big-endian length and that many bytes of one DER certificate; the first
// is the end-entity certificate, the rest build its path. Every length is
// compared with what remains of the buffer before its bytes are read:
// a length past the end, a buffer that ends inside a length, or a length of
// 0 give VEXKM_ERR_PARAMETER.
int KMCMS_ValidateCertChain(VEXKM_DB_HANDLE handle, const unsigned char* chain, int32_t length,
                            unsigned char* validity);

int KMCMS_CreateCertChainValidator(VEXKM_DB_HANDLE kdbHandle, int32_t validatorFlags,
                                   VEXKM_CERTVAL_HANDLE* out);
void KMCMS_FreeCertChainValidator(VEXKM_CERTVAL_HANDLE* handle);
int KMCMS_AppendCertItem(VEXKM_CertItemList** listHead, VEXKM_CertItem* item);
int KMCMS_ValidateCertChainList(VEXKM_CERTVAL_HANDLE certValHandle, const VEXKM_CertItemList* list,
                                unsigned char* validity);
