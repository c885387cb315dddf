// PEM files: one base64 message between armour lines, written and read.
#pragma once

namespace vexkm {
// Message types: the armour label a file carries ("-----BEGIN <label>-----").
inline constexpr int kMsgPrivacyEnhanced = 1;   // "PRIVACY-ENHANCED MESSAGE"
inline constexpr int kMsgCertificate = 2;       // "CERTIFICATE"
inline constexpr int kMsgCertRequest = 3;       // "NEW CERTIFICATE REQUEST"
inline constexpr int kMsgX509Certificate = 4;   // "X509 CERTIFICATE"
inline constexpr int kMsgPKCS7SignedData = 5;   // "PKCS #7 SIGNED DATA"
inline constexpr int kMsgNoArmour = 6;          // base64 lines only
inline constexpr int kMsgSecretKey = 7;         // "SECRET KEY"
// Base64 line length of written files.
inline constexpr unsigned kBase64LineLength = 64;
}  // namespace vexkm

// Writes base64 text to fileName (null: standard output) in lines of 64
// characters between the armour lines of msgType (none for type 6). The text
// is checked before the file is touched. A file this call created is removed
// again when writing fails; a secret-key file is left readable by its
// owner only. VEXKM_ERR_NULL_PARAMETER for null or empty text,
// VEXKM_ERR_BASE64_INVALID_MSGTYPE for a type outside 1..7,
// VEXKM_ERR_BASE64_INVALID_DATA for text that is not unbroken base64,
// VEXKM_ERR_FILE_OPEN_TO_WRITE, VEXKM_ERR_FILE_WRITE.
int KMBase64_WriteFile(const char* fileName, int msgType, const unsigned char* encoded,
                       unsigned encodedLength);

// Reads a base64 file: the first armoured message (or, without a BEGIN line,
// the whole file as base64) decoded into new memory (VEXKM_Malloc), and its
// message type. VEXKM_ERR_FILE_OPEN_NOT_EXIST for a missing file,
// VEXKM_ERR_FILE_OPEN_TO_READ for one that cannot be read or is not a
// regular file (a FIFO is refused without waiting for a writer),
// VEXKM_ERR_BASE64_INVALID_MSGTYPE for an armour label of no message type,
// VEXKM_ERR_BASE64_INVALID_DATA for a message without its END line or with
// text that is not base64, VEXKM_ERR_BASE64_DECODING for base64 that ends
// inside a group or decodes to nothing.
int KMBase64_DecodeFileToBuf(const char* fileName, unsigned char** data, unsigned* length,
                             int* msgType);
