// Certificate validation against an open key database, and the EC-key rule
// every certificate passes before it is validated or stored.
#pragma once
#include <vector>

#include "vexbuffer.h"
#include "vexkm.h"

class VEXKM_DBEntry;
class VEXASNx509Certificate;
class VEXDataStore;
class VEXKeyItem;

// An EC public key must name its curve: explicit parameters and implicitlyCA
// raise VEXVALException VEXErr::VALIDATION_ASN ("EC_namedCurve_CHOICE").
// Other keys pass untouched; a certificate that does not decode raises
// VEXVALException VEXErr::VALIDATION_ASN too.
void KMCMS_CheckECPublicKey(const VEXBuffer& certificateDer);
// The same rule on a certificate already decoded; parameters that do not
// decode raise VEXASNException with the codec's status.
void KMCMS_CheckECPublicKey(const VEXASNx509Certificate& cert);

// Validates the certificate with the entry's validation manager (chain:
// further certificates to build the path from, never anchors; may be null)
// and records the status as the entry's last validation status. A refusal
// raises VEXVALException with the status as code. Every key type is
// validated, Diffie-Hellman keys too.
void KMCMS_ValidateCert(VEXKM_DBEntry& entry, const VEXBuffer& certificateDer,
                        const std::vector<VEXBuffer>* chain);

// Back end of VEXKM_ValidateCert: *validity false, then true when the
// labelled certificate (certificate or key-and-certificate item) validates.
// VEXKM_ERR_INVALID_DB_HANDLE, VEXKM_ERR_KEY_GET_BY_LABEL (null label or no
// such item), or the validator's status mapped to a library code.
int KMCMS_ValidateCert(VEXKM_DB_HANDLE handle, const char* label, unsigned char* validity);

// Does the key item's private key (decrypted under the store's password;
// with a secondary database attached, under the first of the databases'
// passwords that opens it) belong to the certificate's public key? 0 when it does,
// VEXKM_ERR_VALIDATION_KEY_PAIR (traced with the subject) when not. A key
// that lives on a token is not read: 0. A key that does not decrypt raises
// the decryption's exception.
int KMCMS_ValidateKeyPair(const VEXDataStore& store, const VEXBuffer& certificateDer, const VEXKeyItem& key);
