/*
 * Lets callers use private keys as ASN.1 records while the cryptography works on DER buffers. Each
 * entry encodes its input, calls the DER function and stores the result in the caller's record;
 * clear key encodings stay in buffers marked sensitive.
 */
#include "vexkmcms_privkey_asn.h"

#include "vexasnstatus.h"
#include "vexasnutility.h"
#include "vexexception.h"
#include "vexkmcms_privkey.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

// The DER of a clear private key is secret: its buffer is wiped when freed.
VEXBuffer secretDER(const VEXASNObject& object) {
  VEXBuffer der;
  // Marked before the encoder writes, so the key bytes never sit in an unmarked buffer here.
  der.setSensitive(true);
  VEXASNUtility::getDEREncoding(object, der);
  return der;
}

void decodeInto(const VEXBuffer& der, VEXASNObject& out) {
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), out);
}
}  // namespace

void KMCMS_GetEncryptedPrivateKeyInfo(const VEXASNPrivateKeyInfo& privateKey,
                                      const VEXBuffer& password,
                                      VEXASNEncryptedPrivateKeyInfo& out, int databaseKind) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetEncryptedPrivateKeyInfo");
  const VEXBuffer clear = secretDER(privateKey);
  // The out record is written last, from the finished result, so a throw during encryption happens
  // before out is touched.
  decodeInto(KMCMS_EncryptPrivateKeyInfoDER(clear, password, databaseKind), out);
}

void KMCMS_GetEncryptedPrivateKeyInfoDeprecated(const VEXASNPrivateKeyInfo& privateKey,
                                                const VEXBuffer& password,
                                                VEXASNEncryptedPrivateKeyInfo& out) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetEncryptedPrivateKeyInfoDeprecated");
  const VEXBuffer clear = secretDER(privateKey);
  decodeInto(KMCMS_EncryptPrivateKeyInfoDeprecatedDER(clear, password), out);
}

void KMCMS_GetPrivateKeyInfo(const VEXASNEncryptedPrivateKeyInfo& encrypted,
                             const VEXBuffer& password, VEXASNPrivateKeyInfo& out) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetPrivateKeyInfo");
  VEXBuffer clear = KMCMS_DecryptPrivateKeyInfoDER(VEXASNUtility::getDEREncoding(encrypted), password);
  // The decrypted key arrives in a plain VEXBuffer and is marked here, before decoding, so that
  // the mark holds even if decodeInto throws.
  clear.setSensitive(true);
  decodeInto(clear, out);
}

void KMCMS_SignData(const VEXASNPrivateKeyInfo& privateKey, const VEXBuffer& data,
                    const VEXASNAlgorithmID& signatureAlgorithm, VEXASNBitString& out) {
  VEXKM_TRACE_FUNCTION("KMCMS_SignData");
  const VEXBuffer clear = secretDER(privateKey);
  const VEXBuffer signature =
      KMCMS_SignDataDER(clear, data, VEXASNUtility::getDEREncoding(signatureAlgorithm));
  // A bit string is measured in bits: a 256-byte signature is stored with length 2048. set_value
  // reports failure through its status, which is turned into an exception like the other failures.
  int status = out.set_value(signature.data(), signature.length() * 8);
  if (status != 0) throw VEXASNException(kSrc, __LINE__, status, "signature value");
}
