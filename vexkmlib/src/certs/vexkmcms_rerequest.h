// Certificate requests made again for a key the database already holds: a
// pending request signed anew, or a new request for the subject and key of
// a key-and-certificate item. Nothing in the database changes.
#pragma once
#include <cstdint>

#include "vexasnkeydb.h"
#include "vexasnpkcs.h"
#include "vexkm.h"

// The request for the item under label, signed with its private key under
// sigAlg (0: chosen from the key). attrDer (the DER of the [0] attributes,
// attrLen 0 for none) replaces the attributes of a pending request and
// gives those of a request made from a certificate. The request goes to
// fileName as a base64 "NEW CERTIFICATE REQUEST" file and/or to *derOut
// (free with VEXKM_Free). VEXKM_ERR_INVALID_DB_HANDLE; VEXKM_ERR_NULL_PARAMETER
// for a null or empty label, neither file nor derOut, derOut without
// derLenOut; VEXKM_ERR_REQKEYDB_NULL when no request or key-and-certificate
// item carries the label; VEXKM_ERR_KEYDB_PRIVATE_KEY_NULL for an item
// without its private key; VEXKM_ERR_VALIDATION_KEY_SIGNATURE when the new
// request does not verify; the base64 file codes.
int KMCMS_ReCreateCertReqSig(VEXKM_DB_HANDLE handle, const char* label, int sigAlg,
                             const unsigned char* attrDer, uint32_t attrLen, const char* fileName,
                             unsigned char** derOut, uint32_t* derLenOut);
// The same with the default code for the key (SHA-256 with RSA for an RSA
// key, else the key's own default) and the item's own attributes.
int KMCMS_ReCreateCertReq(VEXKM_DB_HANDLE handle, const char* label, const char* fileName,
                          unsigned char** derOut, uint32_t* derLenOut);
// With the record's extensions as the request's extensionRequest attribute.
int KMCMS_ReCreateCertReqWithExtensions(VEXKM_DB_HANDLE handle, const char* label, int sigAlg,
                                        const VEXKM_ExtensionRecord* extRecord,
                                        unsigned char** derOut, uint32_t* derLenOut);

// ------------------------------------------------ from key-ring records
// A new request for the subject and public key of the record's certificate,
// signed with the record's private key (decrypted with password) under
// sigAlg (0: chosen from the key); no attributes. request is filled only on
// success. VEXKM_ERR_KEYDB_PRIVATE_KEY_NULL for a record without private
// key, VEXKM_ERR_KEYREC_CERTIFICATE_NULL for one without certificate,
// VEXKM_ERR_NULL_PARAMETER for a null password, VEXKM_ERR_NOT_INITIALIZED,
// the decryption's code for a wrong password, VEXKM_ERR_VALIDATION_KEY_PAIR
// when the private key is not that of the certificate,
// VEXKM_ERR_VALIDATION_KEY_SIGNATURE when the request does not verify,
// setAlgId's code.
int KMCMS_ReCreateCertReqFromKeyRecordSig(const VEXASNKeyRecord& record, const char* password,
                                          int sigAlg, VEXASNCertificationRequest& request);
// The same with the default code for the key, as KMCMS_ReCreateCertReq.
int KMCMS_ReCreateCertReqFromKeyRecord(const VEXASNKeyRecord& record, const char* password,
                                       VEXASNCertificationRequest& request);
// The DER of the request kept in the record's key pair, in a new block
// (free with VEXKM_Free); the outputs are written only on success.
// VEXKM_ERR_NULL_PARAMETER for null outputs, VEXKM_ERR_REQKEYDB_NULL for a
// record that holds no key pair, VEXKM_ERR_MEMORY_ALLOCATE.
int KMCMS_ReCreateCertReqFromKeyPairRecord(const VEXASNKeyPairRecord& record, unsigned char** data,
                                           uint32_t* length);
