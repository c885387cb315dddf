// Extension blobs: Diffie-Hellman parameters, DSA parameters and secret keys
// kept in a key database under a label. A database holds only certificates
// and keys, so each blob rides as the one private, non-critical extension of
// a placeholder self-signed certificate made for it (subject CN=<label>,
// OU=TARNO, O=QOR, C=US, a fresh RSA-2048 key, sha1WithRSAEncryption, 3650
// days). A secret key is stored wrapped (RSA PKCS#1 v1.5) to the
// placeholder's key, which is stored with the certificate so that only a
// holder of the database password can unwrap it; parameters are stored as
// a certificate item alone.
#pragma once
#include <cstdint>

#include "vexbuffer.h"
#include "vexdatastoreif.h"
#include "vexkm.h"
#include "vexstring.h"

// The identifier of one blob kind (VEXASNOID::VALUE_VEX_*).
struct KMCMS_BlobId {
  const unsigned long* arcs;
  unsigned count;
};
KMCMS_BlobId KMCMS_DHParametersBlobId();
KMCMS_BlobId KMCMS_DSAParametersBlobId();
KMCMS_BlobId KMCMS_SecretKeyBlobId();

// Secret keys the caller gives or asks to have generated are at least this
// long; the wrapping to an RSA-2048 key takes at most the second.
inline constexpr uint32_t kMinSecretKeyLength = 16;
inline constexpr uint32_t kMaxSecretKeyLength = 245;

// The DN item of a placeholder: CN label, OU "TARNO", O "QOR", C "US", the
// other fields null. The item points into label and static texts.
void KMCMS_InitExtensionBlobDN(VEXKM_DNItem& dnItem, const char* label);

// Back ends of the six exports. Insert: VEXKM_ERR_INVALID_DB_HANDLE (null or
// unknown handle), VEXKM_ERR_NULL_PARAMETER (null or empty label, length 0,
// no data for DSA parameters, no data for DH parameters unless length names
// an RFC 7919 group size in bits, a secret key shorter than 16 bytes),
// VEXKM_ERR_CRYPTO_INPUT_GREATER_THAN_MODULUS (a secret key longer than 245
// bytes), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL (label in use); nothing is
// stored on any failure. Extract: VEXKM_ERR_NULL_PARAMETER for null
// pointers, VEXKM_ERR_KEY_GET_BY_LABEL when the label holds no blob of that
// kind; the outputs are written only on success.
int KMCMS_InsertExtensionBlob(VEXKM_DB_HANDLE handle, const char* label, KMCMS_BlobId id,
                              const unsigned char* data, uint32_t length);
int KMCMS_ExtractExtensionBlob(VEXKM_DB_HANDLE handle, const char* label, KMCMS_BlobId id,
                               unsigned char** data, uint32_t* length);

// The work on a store, inside the caller's frame: stores the placeholder
// (throws; 0 on success, or the key generation's code).
int setExtensionBlob(VEXDataStore& store, const char* label, KMCMS_BlobId id, const VEXBuffer& blob);
// Fills blob (sensitive for a secret key) and returns 0, or
// VEXKM_ERR_KEY_GET_BY_LABEL when nothing of that kind is stored under the
// label; other failures throw.
int getExtensionBlob(const VEXDataStore& store, const VEXString& label, KMCMS_BlobId id,
                     VEXBuffer& blob);

// Whether the DER certificate carries a wrapped secret key (a placeholder
// whose attributes are not shown). False for DER that does not decode.
bool KMCMS_IsSecretKeyPlaceholder(const VEXBuffer& certificateDer);
