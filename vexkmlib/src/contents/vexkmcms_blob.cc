// Extension blobs in placeholder certificates (see vexkmcms_blob.h).
//
// A secret key is clear only in sensitive buffers: the caller's copy, the
// unwrapped result and the placeholder's private key (its PrivateKeyInfo
// DER); each is wiped when it is let go.
#include "vexkmcms_blob.h"

#include <cstring>
#include <iterator>
#include <memory>

#include "vexasnoid.h"
#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_certindex.h"
#include "vexkmcms_certmaker.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_keydb.h"
#include "vexkmcms_keypair.h"
#include "vexkmcms_name.h"
#include "vexkmcms_random.h"
#include "vexkmcms_sigalg.h"
#include "vexkmcms_storekey.h"
#include "vexkmdb.h"
#include "vexkmdropvalmgr.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkrytypes.h"
#include "vexkryutility.h"
#include "vexmemory.h"
#include "vexstoreitem.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/contents/vexkmcms_blob";
constexpr int kPlaceholderDays = 3650;
constexpr unsigned kPlaceholderKeyBits = 2048;
constexpr int kRSAKeyAlgorithm = 2;     // KMCMS_MakeKeyPair: RSA
constexpr unsigned kSha1WithRSA = 2;    // signature code of the placeholder
// X.509 encodes version 3 as the integer 2.
constexpr int kX509V3 = 2;

// Compares the address of the arcs, not their contents, so identifiers must come from the
// KMCMS_*BlobId functions. A copied array with equal arcs would not match.
bool sameId(KMCMS_BlobId a, KMCMS_BlobId b) { return a.arcs == b.arcs && a.count == b.count; }
bool isSecretKey(KMCMS_BlobId id) { return sameId(id, KMCMS_SecretKeyBlobId()); }
bool isDHParameters(KMCMS_BlobId id) { return sameId(id, KMCMS_DHParametersBlobId()); }

void check(int status, int line) { VEXASNUtility::check(status, kSrc, line); }

// The blob's value in a decoded certificate; false when it has no extension
// with the identifier.
bool blobOf(const VEXBuffer& certificateDer, KMCMS_BlobId id, VEXBuffer& value) {
  // ext points into cert, so the value is copied out before cert goes out of scope. DER that does
  // not decode throws, while a certificate without the extension returns false and leaves value
  // alone.
  VEXASNx509Certificate cert;
  VEXASNUtility::setDEREncoding(certificateDer, cert);
  const VEXASNx509Extension* ext =
      cert.tbsCertificate.extensions.get_value().find(id.arcs, id.count);
  if (ext == nullptr) return false;
  check(ext->extnValue.get_value(value), __LINE__);
  return true;
}

// The one extension of a placeholder: extnID, critical left out (DEFAULT
// FALSE), extnValue the blob bytes as they are.
VEXBuffer extensionsDER(KMCMS_BlobId id, const VEXBuffer& value) {
  // The list is sensitive too, although a secret key arrives here already wrapped.
  VEXASNx509Extensions list(VEXASN_SECURITY_SENSITIVE);
  VEXASNx509Extension* ext = list.add_child();
  if (ext == nullptr) throw vexkm::CodeError(VEXKM_ERR_UNKNOWN);
  if (ext->extnID.set_value(id.arcs, id.count) != 0 ||
      ext->extnValue.set_value(value.data(), value.length()) != 0)
    throw vexkm::CodeError(VEXKM_ERR_UNKNOWN);
  ext->critical.empty();
  VEXBuffer der = VEXASNUtility::getDEREncoding(list);
  der.setSensitive(true);
  return der;
}
}  // namespace

KMCMS_BlobId KMCMS_DHParametersBlobId() {
  return {VEXASNOID::VALUE_VEX_DiffieHellmanParms,
          static_cast<unsigned>(std::size(VEXASNOID::VALUE_VEX_DiffieHellmanParms))};
}
KMCMS_BlobId KMCMS_DSAParametersBlobId() {
  return {VEXASNOID::VALUE_VEX_DSAParms, static_cast<unsigned>(std::size(VEXASNOID::VALUE_VEX_DSAParms))};
}
KMCMS_BlobId KMCMS_SecretKeyBlobId() {
  return {VEXASNOID::VALUE_VEX_EncryptedSymmetricKey,
          static_cast<unsigned>(std::size(VEXASNOID::VALUE_VEX_EncryptedSymmetricKey))};
}

// The fixed texts are static arrays because the item's fields are plain char pointers, and they
// stay valid after the return. The label is not copied, so it must outlive the item's use.
void KMCMS_InitExtensionBlobDN(VEXKM_DNItem& dnItem, const char* label) {
  static char ou[] = "TARNO";
  static char o[] = "QOR";
  static char c[] = "US";
  dnItem = VEXKM_DNItem{};
  dnItem.commonName = const_cast<char*>(label);
  dnItem.orgUnitName = ou;
  dnItem.orgName = o;
  dnItem.countryName = c;
}

// Makes a key pair, puts the blob into a certificate signed with it, and inserts the result under
// the label. The insert is the first write to the store, so a failure in an earlier step leaves
// the store unchanged. The caller has already checked the blob's length.
int setExtensionBlob(VEXDataStore& store, const char* label, KMCMS_BlobId id, const VEXBuffer& blob) {
  VEXKM_TRACE_FUNCTION("setExtensionBlob");
  // Checked before the key pair is made, so a label already in use costs no RSA key generation.
  if (KMCMS_IsKeyLabelUsed(&store, label))
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_DUPLICATE_LABEL, "label in use");
  auto factory = store.getAlgorithmFactory();
  if (!factory) factory = KMCMS_GetAlgorithmFactory();
  if (!factory) return VEXKM_ERR_NOT_INITIALIZED;

  VEXKRYKey privateKey;
  VEXKRYKey publicKey;
  int rc = KMCMS_MakeKeyPair(*factory, kRSAKeyAlgorithm, kPlaceholderKeyBits, nullptr, privateKey,
                             publicKey);
  if (rc != 0) return rc;
  const bool secret = isSecretKey(id);
  // Only a secret key is encrypted, to the new public key. Parameters go into the extension as
  // they are, readable by whoever can read the certificate.
  const VEXBuffer value = secret ? VEXKRYUtility::encryptData_RSAPKCS(publicKey, blob, *factory) : blob;

  VEXASNSubjectPublicKeyInfo spki;
  VEXASNUtility::setDEREncoding(publicKey.getSubjectPublicKeyInfo(), spki);
  VEXASNAlgorithmID algId;
  rc = setAlgId(kSha1WithRSA, &privateKey, algId);
  if (rc != 0) throw VEXASNException(kSrc, __LINE__, rc, "placeholder signature algorithm");
  VEXASNInteger serial;
  KMCMS_MakeRandSerial(serial);
  VEXKM_DNItem dnItem;
  KMCMS_InitExtensionBlobDN(dnItem, label);
  VEXASNx500Name name;
  KMCMS_BuildName(&dnItem, name);
  VEXASNx509Certificate cert;
  // The same name is passed as issuer and subject, and the private key that signs belongs to the
  // public key in spki, which makes the certificate self-signed.
  KMCMS_MakeCertificate(*factory, kX509V3, serial, algId, name, kPlaceholderDays, name, spki,
                        extensionsDER(id, value), privateKey, cert);

  VEXCertItem certItem(VEXASNUtility::getDEREncoding(cert), VEXString(label));
  // Set before the branch below because both kinds of insert use this item.
  KMCMS_SetCertItemIndex(certItem);
  bool stored = false;
  if (secret) {
    // The private key is encrypted under the store's own password, the one getExtensionBlob
    // fetches to open it again. For parameters the private key is not stored and is gone once this
    // method returns.
    const VEXBuffer password = KMCMS_GetStorePassword(store);
    const VEXBuffer epki = VEXKRYUtility::getEncryptedPrivateKeyInfo(
        VEXKRYPBE::CURRENT, privateKey.getPrivateKeyInfo(), password, *factory);
    stored = store.insertItem(VEXKeyCertItem(VEXKeyItem(epki, VEXString(label)), certItem));
  } else {
    stored = store.insertItem(certItem);
  }
  // insertItem can also report failure by returning false. That becomes a throw here, so flush
  // runs only after a successful insert.
  if (!stored) throw VEXASNException(kSrc, __LINE__, 5, "placeholder not stored");
  store.flush();
  return 0;
}

// Reverses setExtensionBlob. A secret key is sought among the key items, since its private key is
// needed to unwrap it, and parameters among the certificate items. blob is assigned only once the
// value is complete.
int getExtensionBlob(const VEXDataStore& store, const VEXString& label, KMCMS_BlobId id,
                     VEXBuffer& blob) {
  VEXKM_TRACE_FUNCTION("getExtensionBlob");
  const VEXBuffer key(label.c_str(), std::strlen(label.c_str()));
  if (isSecretKey(id)) {
    std::unique_ptr<VEXKeyCertItem> item(store.getItem(VEXDataStore::KEYCERT_INDEX_LABEL, key));
    VEXBuffer wrapped;
    // An ordinary key under this label has no such extension, so it gives the same answer as a
    // label that is not there.
    if (!item || !blobOf(item->getCertItem().getCertificateDER(), id, wrapped))
      return VEXKM_ERR_KEY_GET_BY_LABEL;
    auto factory = store.getAlgorithmFactory();
    if (!factory) factory = KMCMS_GetAlgorithmFactory();
    if (!factory) return VEXKM_ERR_NOT_INITIALIZED;
    const VEXBuffer password = KMCMS_GetStorePassword(store);
    // Two layers come off in turn: the store password opens the placeholder's private key, and
    // that key then decrypts the wrapped secret.
    const VEXBuffer pki = VEXKRYUtility::getPrivateKeyInfo(
        item->getKeyItem().getEncryptedPrivateKeyInfoDER(), password, *factory);
    const VEXKRYKey privateKey = VEXKRYKey::fromPrivateKeyInfo(pki, *factory);
    blob = VEXKRYUtility::decryptData_RSAPKCS(privateKey, wrapped, *factory);
    return 0;
  }
  std::unique_ptr<VEXCertItem> item(store.getItem(VEXDataStore::CERT_INDEX_LABEL, key));
  VEXBuffer value;
  if (!item || !blobOf(item->getCertificateDER(), id, value)) return VEXKM_ERR_KEY_GET_BY_LABEL;
  blob = std::move(value);
  return 0;
}

int KMCMS_InsertExtensionBlob(VEXKM_DB_HANDLE handle, const char* label, KMCMS_BlobId id,
                              const unsigned char* data, uint32_t length) {
  VEXKM_TRACE_FUNCTION("KMCMS_InsertExtensionBlob");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (label == nullptr || *label == '\0' || length == 0) return VEXKM_ERR_NULL_PARAMETER;
  const bool secret = isSecretKey(id);
  // Lengths 16 to 245 pass. The upper bound follows from PKCS#1 v1.5 padding, which takes at least
  // 11 of the 256 bytes of an RSA-2048 block: 256 - 11 = 245.
  if (secret && length < kMinSecretKeyLength) return VEXKM_ERR_NULL_PARAMETER;
  if (secret && length > kMaxSecretKeyLength) return VEXKM_ERR_CRYPTO_INPUT_GREATER_THAN_MODULUS;
  // Null data is a request to generate, allowed for secret keys and Diffie-Hellman parameters. DSA
  // parameters must come from the caller.
  if (data == nullptr && !secret && !isDHParameters(id)) return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int rc = DBList_getOpenDBEntry(handle, entry);
    if (rc != 0) return rc;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    auto factory = store->getAlgorithmFactory();
    if (!factory) factory = KMCMS_GetAlgorithmFactory();
    if (!factory) return VEXKM_ERR_NOT_INITIALIZED;
    // Sensitive from the start for a secret key, before any key bytes are put in.
    VEXBuffer blob(size_t{0}, secret);
    if (data != nullptr) {
      blob.assign(data, length);
    } else if (secret) {
      // For a generated secret key length counts bytes, so 32 gives 32 random bytes. In the
      // Diffie-Hellman case below it counts bits.
      blob = VEXKRYUtility::generateRandomData(length, nullptr, *factory);
      blob.setSensitive(true);
    } else {
      // Diffie-Hellman parameters without data: length names the modulus
      // size of an RFC 7919 group, whose fixed primes are taken rather than
      // a new prime searched for (seconds to minutes).
      if (length != 2048 && length != 3072 && length != 4096 && length != 6144 && length != 8192)
        return VEXKM_ERR_NULL_PARAMETER;
      blob = VEXKRYUtility::getNamedDHParameters(length, *factory);
    }
    // A new certificate changes what chains can be built from.
    vexkm::DropValMgrOnExit drop{*entry};
    // drop is declared after entry and before this call, so its destructor runs once the insert
    // has ended, by return or by throw, and while the entry is still held. The early returns above
    // come before it and have changed nothing.
    return setExtensionBlob(*store, label, id, blob);
  });
}

int KMCMS_ExtractExtensionBlob(VEXKM_DB_HANDLE handle, const char* label, KMCMS_BlobId id,
                               unsigned char** data, uint32_t* length) {
  VEXKM_TRACE_FUNCTION("KMCMS_ExtractExtensionBlob");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (label == nullptr || data == nullptr || length == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int rc = DBList_getOpenDBEntry(handle, entry);
    if (rc != 0) return rc;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    // Sensitive whatever the kind, since the same buffer may receive an unwrapped secret key.
    VEXBuffer blob(size_t{0}, true);
    rc = getExtensionBlob(*store, VEXString(label), id, blob);
    if (rc != 0) return rc;
    // At least one byte is requested, so an empty blob still gives a non-null pointer and null
    // means only that the allocation failed. The block passes to the caller and, for a secret key,
    // holds it in the clear.
    auto* out = static_cast<unsigned char*>(vex_malloc(blob.length() == 0 ? 1 : blob.length()));
    if (out == nullptr) return VEXKM_ERR_MEMORY_ALLOCATE;
    if (blob.length() > 0) std::memcpy(out, blob.data(), blob.length());
    *data = out;
    *length = static_cast<uint32_t>(blob.length());
    return 0;
  });
}

bool KMCMS_IsSecretKeyPlaceholder(const VEXBuffer& certificateDer) {
  try {
    VEXBuffer value;
    // Only the presence of the extension counts; the value read along the way is dropped and
    // nothing is unwrapped, so no password is needed.
    return blobOf(certificateDer, KMCMS_SecretKeyBlobId(), value);
  } catch (...) {
    // Any failure counts as no placeholder, so callers such as cert_item_attributes can use the
    // check as a plain condition and meet the decoding error in their own decode.
    return false;
  }
}
