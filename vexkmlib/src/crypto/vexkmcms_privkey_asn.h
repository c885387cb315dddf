// The private-key functions on the ASN.1 records: each encodes its inputs,
// calls the DER form (vexkmcms_privkey.h) and decodes the result into the
// out record. Nothing is caught; the out record is not valid after a failure.
#pragma once
#include "vexasnpkcs.h"
#include "vexasnprimitives.h"
#include "vexasnx509.h"
#include "vexbuffer.h"

// Encrypts under the current scheme, whatever the database kind.
void KMCMS_GetEncryptedPrivateKeyInfo(const VEXASNPrivateKeyInfo& privateKey,
                                      const VEXBuffer& password,
                                      VEXASNEncryptedPrivateKeyInfo& out, int databaseKind);
// Encrypts under the older scheme.
void KMCMS_GetEncryptedPrivateKeyInfoDeprecated(const VEXASNPrivateKeyInfo& privateKey,
                                                const VEXBuffer& password,
                                                VEXASNEncryptedPrivateKeyInfo& out);
// Decrypts a key stored under either scheme.
void KMCMS_GetPrivateKeyInfo(const VEXASNEncryptedPrivateKeyInfo& encrypted,
                             const VEXBuffer& password, VEXASNPrivateKeyInfo& out);
// Signs data; out receives the signature value.
void KMCMS_SignData(const VEXASNPrivateKeyInfo& privateKey, const VEXBuffer& data,
                    const VEXASNAlgorithmID& signatureAlgorithm, VEXASNBitString& out);
