// Item attributes (see vexkmcms_attributes.h and the id tables in vexkm.h).
//
// A setter or getter that would do nothing for an id reports
// VEXKM_ERR_PARAMETER rather than success, so a caller never takes an
// ignored setting for one that was made.
#include "vexkmcms_attributes.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ruvvalmanager.h"
#include "vexasnpkcs.h"
#include "vexasnutility.h"
#include "vexdatastoreif.h"
#include "vexkmcms_blob.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_storekey.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkminit.h"
#include "vexkmtrace.h"
#include "vexkmutil.h"
#include "vexkrycertdata.h"
#include "vexkryutility.h"
#include "vexmemory.h"
#include "vexstoreitem.h"
#include "vexutility_datastore.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/contents/vexkmcms_attributes";

// The public ids are the companion's; the two tables must not drift apart.
static_assert(VEXKM_ATTR_CERT_DER == VEXCertData::CERT_DER);
static_assert(VEXKM_ATTR_SUBJECT_DER == VEXCertData::SUBJECT_DER);
static_assert(VEXKM_ATTR_EXTENSION == VEXCertData::EXTENSION);
static_assert(VEXKM_ATTR_KEY_ALG_OID == VEXCertData::KEY_ALG_OID);
static_assert(VEXKM_ATTR_KEY_SIZE == VEXCertData::KEY_SIZE);
static_assert(VEXKM_ATTR_RSA_EXPONENT == VEXCertData::RSA_EXPONENT);
static_assert(VEXKM_ATTR_EC_POINT == VEXCertData::EC_POINT);
static_assert(VEXKM_ATTR_FFC_PUBLIC == VEXCertData::FFC_PUBLIC);

// Runs work on the open entry of handle: VEXKM_ERR_INVALID_DB_HANDLE when
// there is none.
template <class Work>
int onEntry(VEXKM_DB_HANDLE handle, Work&& work) {
  // The handle lookup and the callback both run inside vexkm::guard, so a callback may throw, as
  // manager() and giveElements() do, as well as return a code.
  return vexkm::guard([&] {
    // The shared pointer holds the entry for as long as work runs. work gets a plain reference and
    // must not keep it after it returns.
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int rc = DBList_getOpenDBEntry(handle, entry);
    // A failed lookup ends here with its own code, so a bad handle is reported before the callback
    // looks at the attribute id.
    if (rc != 0) return rc;
    return work(*entry);
  });
}

// The entry's validation manager, built when there is none.
std::shared_ptr<RUVVALManager> manager(VEXKM_DBEntry& entry) {
  std::shared_ptr<RUVVALManager> m = KMCMS_GetValMgr(entry);
  // Throwing instead of returning null lets callers dereference the result directly, as in
  // manager(entry)->validatorFlags().
  if (m == nullptr) throw vexkm::CodeError(VEXKM_ERR_NOT_INITIALIZED);
  return m;
}

// Copies text into a new vex_malloc block that passes to the caller. The block is one byte longer
// than the reported length, for a closing NUL: "PKIX" takes 5 bytes and gives length 4. On a
// failed allocation the buffer's fields stay as they were.
int giveText(const std::string& text, VEXKM_Buffer* buffer) {
  auto* out = static_cast<unsigned char*>(vex_malloc(text.size() + 1));
  if (out == nullptr) return VEXKM_ERR_MEMORY_ALLOCATE;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  buffer->data = out;
  buffer->length = static_cast<uint32_t>(text.size());
  return 0;
}

// The elements as a caller's array: every value in its own block with a
// NUL after it. Whatever was built is wiped and freed when an allocation
// fails.
void giveElements(const VEXCertData::Elements& elements, cms_cert_data_elem_t** out, uint32_t* count) {
  const size_t n = elements.size();
  // An empty list still gets a block of one zeroed element, so the caller receives a non-null
  // array with count 0 and a null result can only mean that the allocation failed.
  auto* array = static_cast<cms_cert_data_elem_t*>(vex_calloc(n == 0 ? 1 : n, sizeof(cms_cert_data_elem_t)));
  if (array == nullptr) throw std::bad_alloc();
  for (size_t i = 0; i < n; ++i) {
    const VEXBuffer& v = elements[i].value;
    auto* value = static_cast<unsigned char*>(vex_malloc(v.length() + 1));
    if (value == nullptr) {
      // Passing i as the count covers just the finished elements 0 to i-1. If the third value
      // fails, i is 2 and the first two values are wiped and freed along with the array.
      KMCMS_FreeItemAttributes(array, static_cast<uint32_t>(i));
      throw std::bad_alloc();
    }
    // The copy is skipped for an empty value, whose data pointer need not be valid for memcpy.
    // Such a value still becomes a one-byte block holding the NUL, with length 0.
    if (v.length() > 0) std::memcpy(value, v.data(), v.length());
    value[v.length()] = '\0';
    // The id goes out untranslated, which is right only while the static_asserts at the top of the
    // file hold.
    array[i].id = elements[i].id;
    array[i].value = value;
    array[i].length = static_cast<uint32_t>(v.length());
  }
  *out = array;
  *count = static_cast<uint32_t>(n);
}

// The lookup key is the label's bytes without the closing NUL.
VEXBuffer labelKey(const char* label) { return VEXBuffer(label, std::strlen(label)); }

// The clear private key of an item as elements 1002 (the privateKey
// octets) and 1003 (the PrivateKeyInfo DER), both sensitive.
void addPrivateKey(const VEXBuffer& epki, const VEXBuffer& password, const VEXDataStore& store,
                   VEXCertData::Elements& out) {
  // The store's own algorithm factory comes first, and the general one serves only when the store
  // has none. Without either, the encrypted key cannot be opened.
  auto factory = store.getAlgorithmFactory();
  if (!factory) factory = KMCMS_GetAlgorithmFactory();
  if (!factory) throw vexkm::CodeError(VEXKM_ERR_NOT_INITIALIZED);
  VEXBuffer pki = VEXKRYUtility::getPrivateKeyInfo(epki, password, *factory);
  // Marked before the decode and before the move into out, so the clear DER is already sensitive
  // when it is handed on.
  pki.setSensitive(true);
  VEXASNPrivateKeyInfo info(VEXASN_SECURITY_SENSITIVE);
  VEXASNUtility::setDEREncoding(pki, info);
  // Created empty but sensitive, so that the key octets are never read into an ordinary buffer.
  VEXBuffer key(size_t{0}, true);
  VEXASNUtility::check(info.privateKey.get_value(key), kSrc, __LINE__);
  key.setSensitive(true);
  out.push_back({VEXKM_ATTR_PRIVATE_KEY, std::move(key), false});
  // pki is moved last because info was decoded from it and the key octets had to be taken out
  // first. Both elements are added only after the decryption and decoding have succeeded, so a
  // throw leaves out without private elements.
  out.push_back({VEXKM_ATTR_PRIVATE_KEY_INFO, std::move(pki), false});
}
}  // namespace

// Reads the one numeric attribute, the validation status, from the entry itself. No validation
// manager is needed for it, unlike the switch read by KMCMS_attribute_get_enum. The output is
// written only on success.
int KMCMS_attribute_get_numeric_value(VEXKM_DB_HANDLE handle, int32_t id, int32_t* value) {
  VEXKM_TRACE_FUNCTION("KMCMS_attribute_get_numeric_value");
  if (value == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return onEntry(handle, [&](VEXKM_DBEntry& entry) {
    if (id != VEXKM_ATTR_VALIDATION_STATUS) return VEXKM_ERR_PARAMETER;
    *value = entry.attribute311();
    return 0;
  });
}

// The handle is still looked up, so a bad one gives the lookup's error, while an open database
// gives VEXKM_ERR_PARAMETER whatever the id and value.
int KMCMS_attribute_set_numeric_value(VEXKM_DB_HANDLE handle, int32_t, int32_t) {
  VEXKM_TRACE_FUNCTION("KMCMS_attribute_set_numeric_value");
  // No numeric attribute can be set: the validation status is the
  // validator's to record.
  return onEntry(handle, [&](VEXKM_DBEntry&) { return VEXKM_ERR_PARAMETER; });
}

// Reports the validation switch as 0 or 1, asking the manager and not the entry's stored settings.
// This may build the manager, so even a read can fail with VEXKM_ERR_NOT_INITIALIZED.
int KMCMS_attribute_get_enum(VEXKM_DB_HANDLE handle, int32_t id, int32_t* value) {
  VEXKM_TRACE_FUNCTION("KMCMS_attribute_get_enum");
  if (value == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return onEntry(handle, [&](VEXKM_DBEntry& entry) {
    if (id != VEXKM_ATTR_VALIDATION_SWITCH) return VEXKM_ERR_PARAMETER;
    *value = manager(entry)->attribute4000() ? 1 : 0;
    return 0;
  });
}

int KMCMS_attribute_set_enum(VEXKM_DB_HANDLE handle, int32_t id, int32_t value) {
  VEXKM_TRACE_FUNCTION("KMCMS_attribute_set_enum");
  return onEntry(handle, [&](VEXKM_DBEntry& entry) {
    // Only 0 and 1 are accepted. A value such as 2 is refused before anything changes, not treated
    // as on.
    if (id != VEXKM_ATTR_VALIDATION_SWITCH || (value != 0 && value != 1)) return VEXKM_ERR_PARAMETER;
    // The settings are copied, changed in one field and written back whole, which keeps the policy
    // label and certificate set through KMCMS_attribute_set_buffer.
    VEXKM_DBEntry::ValidationSettings settings = entry.validationSettings();
    settings.attribute4000 = value == 1;
    entry.set_validationSettings(settings);
    // The switch lives in two places, the entry's settings and the manager in use. Both must be
    // written, as KMCMS_attribute_get_enum reads the manager's copy.
    manager(entry)->set_attribute4000(value == 1);
    return 0;
  });
}

// Gives a text attribute as a new block made by giveText. The version text needs only an open
// handle, while the other three ids go through the entry's validation manager.
int KMCMS_attribute_get_buffer(VEXKM_DB_HANDLE handle, int32_t id, VEXKM_Buffer* buffer) {
  VEXKM_TRACE_FUNCTION("KMCMS_attribute_get_buffer");
  if (buffer == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return onEntry(handle, [&](VEXKM_DBEntry& entry) {
    switch (id) {
      case VEXKM_ATTR_VERSION_TEXT: return giveText(KMCMS_ZeroVersionString().c_str(), buffer);
      case VEXKM_ATTR_VALIDATION_ERROR_TEXT:
        return giveText(manager(entry)->valManager().getErrorText(), buffer);
      case VEXKM_ATTR_INITIAL_POLICY_CERT_LABEL:
        return giveText(manager(entry)->initialPolicyCertLabel(), buffer);
      case VEXKM_ATTR_VALIDATORS: {
        // The flags become a comma-separated list in fixed order: both set give "PKIX,X509", the
        // second alone gives "X509", and neither gives an empty text of length 0, which still
        // counts as success.
        const int flags = manager(entry)->validatorFlags();
        std::string text;
        if (flags & RUVVALManager::kPKIX) text = "PKIX";
        if (flags & RUVVALManager::kX509) text += text.empty() ? "X509" : ",X509";
        return giveText(text, buffer);
      }
      default: return VEXKM_ERR_PARAMETER;
    }
  });
}

int KMCMS_attribute_set_buffer(VEXKM_DB_HANDLE handle, int32_t id, const VEXKM_Buffer* buffer) {
  VEXKM_TRACE_FUNCTION("KMCMS_attribute_set_buffer");
  // Null data is accepted with length 0, because an empty buffer is how a caller withdraws the key
  // password.
  if (buffer == nullptr || (buffer->data == nullptr && buffer->length != 0)) return VEXKM_ERR_NULL_PARAMETER;
  return onEntry(handle, [&](VEXKM_DBEntry& entry) {
    std::shared_ptr<VEXDataStore> store = entry.dataStoreRef();
    if (id == VEXKM_ATTR_SET_INITIAL_POLICY_CERT) {
      // The label is copied by its length: the caller's bytes need no NUL.
      const std::string label(reinterpret_cast<const char*>(buffer->data), buffer->length);
      // An embedded NUL is refused because labels are handled as C strings elsewhere: "ab\0cd"
      // could otherwise be taken for "ab".
      if (label.empty() || label.find('\0') != std::string::npos) return VEXKM_ERR_KEY_GET_BY_LABEL;
      VEXBuffer der = VEXUtility::FindInitialPolicyCert(*store, VEXString(label));
      // The certificate is looked up before any setting is touched, so an unknown label leaves the
      // previous policy certificate in force.
      if (der.empty()) return VEXKM_ERR_KEY_GET_BY_LABEL;
      VEXKM_DBEntry::ValidationSettings settings = entry.validationSettings();
      settings.policyLabel = label;
      settings.policyCert = der;
      entry.set_validationSettings(settings);
      // As with the validation switch, the entry's settings and the manager both get the new
      // value, label and certificate together.
      manager(entry)->setInitialPolicyCert(label, der);
      return 0;
    }
    if (id == VEXKM_ATTR_KEY_PASSWORD) {
      const VEXBuffer given(buffer->data, buffer->length, true);
      // An empty password clears the stored one without a check, after which key_item_attributes
      // leaves out the private key elements.
      if (given.empty()) {
        entry.set_keyAttributePassword(given);
        return 0;
      }
      const VEXBuffer real = KMCMS_GetStorePassword(*store);
      // The lengths are compared first because CRYPTO_memcmp reads given.length() bytes from both
      // buffers. It takes the same time wherever the first difference lies, so the time taken does
      // not tell how much of a guess was right.
      if (real.length() != given.length() ||
          CRYPTO_memcmp(real.data(), given.data(), given.length()) != 0)
        return VEXKM_ERR_DATABASE_INVALID_PASSWORD;
      // Reached only when the password matches the store's, so a wrong one leaves an earlier
      // accepted password in place.
      entry.set_keyAttributePassword(given);
      return 0;
    }
    return VEXKM_ERR_PARAMETER;
  });
}

// Works on the caller's DER alone, with no database handle, and so runs under vexkm::guard
// directly instead of onEntry. The outputs are set by giveElements as its last act, so a failed
// decode leaves them alone.
int attributes_from_encoding(const unsigned char* der, uint32_t length,
                             cms_cert_data_elem_t** elements, uint32_t* count) {
  VEXKM_TRACE_FUNCTION("attributes_from_encoding");
  if (der == nullptr || elements == nullptr || count == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    VEXCertData::Elements list;
    VEXCertData::getCertData(VEXBuffer(der, length), list);
    giveElements(list, elements, count);
    return 0;
  });
}

int cert_item_attributes(VEXKM_DB_HANDLE handle, const char* label,
                         cms_cert_data_elem_t** elements, uint32_t* count) {
  VEXKM_TRACE_FUNCTION("cert_item_attributes");
  if (label == nullptr || elements == nullptr || count == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return onEntry(handle, [&](VEXKM_DBEntry& entry) {
    std::shared_ptr<VEXDataStore> store = entry.dataStoreRef();
    // The same lookup that serves the initial policy certificate; here it simply finds a
    // certificate by label.
    VEXBuffer der = VEXUtility::FindInitialPolicyCert(*store, VEXString(label));
    // A secret key's placeholder is no certificate to the caller.
    if (der.empty() || KMCMS_IsSecretKeyPlaceholder(der)) return VEXKM_ERR_KEY_GET_BY_LABEL;
    VEXCertData::Elements list;
    VEXCertData::getCertData(der, list);
    giveElements(list, elements, count);
    return 0;
  });
}

int key_item_attributes(VEXKM_DB_HANDLE handle, const char* label,
                        cms_cert_data_elem_t** elements, uint32_t* count) {
  VEXKM_TRACE_FUNCTION("key_item_attributes");
  if (label == nullptr || elements == nullptr || count == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return onEntry(handle, [&](VEXKM_DBEntry& entry) {
    std::shared_ptr<VEXDataStore> store = entry.dataStoreRef();
    // getItem hands over a raw pointer that the unique_ptr takes over. der and epki below refer
    // into this item, so it has to live until giveElements has copied the values.
    std::unique_ptr<VEXKeyCertItem> item(store->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, labelKey(label)));
    if (!item) return VEXKM_ERR_KEY_GET_BY_LABEL;
    const VEXBuffer& der = item->getCertItem().getCertificateDER();
    // The placeholder's private key is the one that unwraps the secret key, so this check must
    // come before addPrivateKey can add it to the list.
    if (KMCMS_IsSecretKeyPlaceholder(der)) return VEXKM_ERR_KEY_GET_BY_LABEL;
    VEXCertData::Elements list;
    VEXCertData::getCertData(der, list);
    // The clear key only for a caller that gave the password; a key that
    // lives on a token never leaves it.
    const VEXBuffer password = entry.keyAttributePassword();
    const VEXBuffer& epki = item->getKeyItem().getEncryptedPrivateKeyInfoDER();
    // Both conditions must hold: a password accepted earlier through VEXKM_ATTR_KEY_PASSWORD, and
    // an encrypted key in the item. If either is missing the call still succeeds with the public
    // elements only.
    if (!password.empty() && !epki.empty()) addPrivateKey(epki, password, *store, list);
    giveElements(list, elements, count);
    return 0;
  });
}

void KMCMS_FreeItemAttributes(cms_cert_data_elem_t* elements, uint32_t count) {
  if (elements == nullptr) return;
  // The values go first, since their pointers and lengths are stored in the array that is wiped
  // next. count must be the one returned with the array, because the sizes to wipe are taken from
  // it.
  for (uint32_t i = 0; i < count; ++i) KMCMS_WipeAndFree(elements[i].value, elements[i].length);
  KMCMS_WipeAndFree(elements, static_cast<size_t>(count) * sizeof(cms_cert_data_elem_t));
}
