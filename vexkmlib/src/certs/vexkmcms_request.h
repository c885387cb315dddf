// New PKCS#10 certificate requests: a key pair made in the database's
// crypto, the request signed with it, and the key with the request kept in
// the database as one request item; and the request steps that re-created
// requests share.
#pragma once
#include <cstdint>

#include "vexasnpkcs.h"
#include "vexbuffer.h"
#include "vexkm.h"
#include "vexkryfactory.h"
#include "vexkrykey.h"

// Signs info with privateKey under signature code sigAlg (0: chosen from the
// key) and fills request. A Diffie-Hellman identifier gets the one-zero-octet
// placeholder signature (such a key cannot sign); false then, true for a
// signed request. Throws vexkm::CodeError with setAlgId's code for a code it
// refuses; the signer's exceptions propagate.
bool KMCMS_SignCertificationRequest(const VEXKRYCompositeAlgorithmFactory& factory, unsigned sigAlg,
                                    const VEXKRYKey& privateKey,
                                    const VEXASNCertificationRequestInfo& info,
                                    VEXASNCertificationRequest& request);

// Whether the request's own public key verifies its signature.
bool KMCMS_IsCertReqSigned(const VEXASNCertificationRequest& request,
                           const VEXKRYCompositeAlgorithmFactory& factory);

// Adds one PKCS#9 extensionRequest attribute holding extensions to attributes.
void KMCMS_BuildExtensionRequestAttribute(VEXASNAttributes& attributes,
                                          const VEXASNx509Extensions& extensions);

// The DER of the request's [0] attributes with the extensionRequest that the
// record describes; empty when the record is null or describes no extension.
// Throws what KMCMS_BuildExtensions throws.
VEXBuffer KMCMS_ExtensionRequestAttributesDER(const VEXKM_ExtensionRecord* record);

// Makes the key pair (kind and size by sigAlg and keySize, as
// KMCMS_MakeKeyPair takes them), the request for dnItem with the attributes (DER of the [0]
// attributes, attrLen 0 for none), stores key and request under label, then
// writes the request as a base64 "NEW CERTIFICATE REQUEST" file when
// fileName is given and hands out a DER copy when derOut is given.
// Refused before a key is made: VEXKM_ERR_INVALID_DB_HANDLE,
// VEXKM_ERR_NULL_PARAMETER (null or empty label, null DN item, derOut
// without derLenOut), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL,
// VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM (Dilithium, Kyber),
// VEXKM_ERR_SIGNATURE_ALGORITHM, VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE
// (also a negative size), VEXKM_ERR_UNSUPPORTED_OPTION (a token,
// which keeps no requests). The file is written only once the item is
// stored; when writing it fails the item is removed again, so a failed call
// leaves database and directory as they were.
int KMCMS_CreateNewCertReqSigExt(VEXKM_DB_HANDLE handle, const char* label, int keySize,
                                 const VEXKM_DNItem* dnItem, int sigAlg,
                                 const unsigned char* attrDer, uint32_t attrLen,
                                 const char* fileName, unsigned char** derOut,
                                 uint32_t* derLenOut);
// The same with the default signature code and no attributes.
int KMCMS_CreateNewCertReq(VEXKM_DB_HANDLE handle, const char* label, int keySize,
                           const VEXKM_DNItem* dnItem, const char* fileName,
                           unsigned char** derOut, uint32_t* derLenOut);
// The same with the record's extensions as an extensionRequest attribute
// and no file.
int KMCMS_CreateNewCertReqWithExtensions(VEXKM_DB_HANDLE handle, const char* label, int keySize,
                                         const VEXKM_DNItem* dnItem, int sigAlg,
                                         const VEXKM_ExtensionRecord* extRecord,
                                         unsigned char** derOut, uint32_t* derLenOut);
