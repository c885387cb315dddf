// Certificates arriving from outside into an open key database: CA
// certificates stored under a caller's label, and received certificates
// that answer one of the database's pending requests.
#pragma once
#include <cstdint>

#include "vexkm.h"

class VEXDataStore;
class VEXASNx509Certificate;

// Stores a CA certificate as a certificate item under the label. With
// strict 0 a certificate that does not validate is stored untrusted; with
// strict 1 the validation failure is the result. Returns a library code.
int KMCMS_StoreCACertX(VEXKM_DB_HANDLE handle, const unsigned char* certDer, uint32_t certLength,
                       const char* label, unsigned char strict);
int KMCMS_StoreCACert(VEXKM_DB_HANDLE handle, const unsigned char* certDer, uint32_t certLength,
                      const char* label);

// Back end of VEXKM_ReceiveCert. Returns a library code.
int KMCMS_ReceiveCert_ByHandle(VEXKM_DB_HANDLE handle, const unsigned char* certDer,
                               uint32_t certLength, unsigned char makeDefault);

// Merges the certificate with the pending request whose public key it
// carries, under the request's label. Returns 0; every failure is raised as
// a companion exception: VEXDBException 574012 when no pending request
// carries the certificate's public key (the store is then untouched).
int KMCMS_ReceiveCert_ByDataStore(VEXDataStore& store, const VEXASNx509Certificate& certificate,
                                  unsigned char makeDefault);
