// Items of a data store. Every item carries a label (UTF-8), the trusted and
// default flags, the store's record id once stored, and the index values by
// which a store finds it (public-key hash, issuer and serial number DER,
// subject DER, to-be-signed hash); whoever builds an item from its DER sets
// them. The DER members are kept as bytes.
//
// Kinds, in the store's order: VEXCrlItem, VEXCertItem, VEXKeyCertItem,
// VEXKeyCertReqItem, VEXKeyItem; VEXEncKeyCertItem is a certificate with a
// private key that stays encrypted. Private keys are held only as
// EncryptedPrivateKeyInfo DER, in buffers that wipe themselves.
#pragma once
#include <cstdint>

#include "vexbuffer.h"
#include "vexstring.h"

struct VEXStoreItemIndex {
  VEXBuffer publicKey;     // hash of the subject public key info
  VEXBuffer issuerSerial;  // issuer name and serial number DER
  VEXBuffer subject;       // subject name DER (a CRL: its issuer)
  VEXBuffer tbs;           // hash of the to-be-signed part
};

class VEXStoreItem {
 public:
  static constexpr uint32_t kTrusted = 0x1;
  static constexpr uint32_t kDefault = 0x2;

  VEXStoreItem() = default;
  explicit VEXStoreItem(const VEXString& label, uint32_t flags = 0) : label_(label), flags_(flags) {}
  virtual ~VEXStoreItem();
  VEXStoreItem(const VEXStoreItem&) = default;
  VEXStoreItem& operator=(const VEXStoreItem&) = default;

  const VEXString& getLabelAsString() const { return label_; }
  void setLabel(const VEXString& label) { label_ = label; }
  uint32_t getFlags() const { return flags_; }
  void setFlags(uint32_t flags) { flags_ = flags; }
  bool isTrusted() const { return (flags_ & kTrusted) != 0; }
  void setTrusted(bool on) { flags_ = on ? (flags_ | kTrusted) : (flags_ & ~kTrusted); }
  bool isDefault() const { return (flags_ & kDefault) != 0; }
  void setDefault(bool on) { flags_ = on ? (flags_ | kDefault) : (flags_ & ~kDefault); }
  // The store's id of the item; 0 for an item not taken from a store.
  int64_t getRecordId() const { return recordId_; }
  void setRecordId(int64_t id) { recordId_ = id; }
  const VEXStoreItemIndex& getIndex() const { return index_; }
  VEXStoreItemIndex& getIndex() { return index_; }

  virtual VEXStoreItem* clone() const = 0;
  virtual bool isKindOf(const char* name) const;
  virtual const char* getInstanceName() const { return "VEXStoreItem"; }

 private:
  VEXString label_;
  uint32_t flags_ = 0;
  int64_t recordId_ = 0;
  VEXStoreItemIndex index_;
};

#define VEX_STORE_ITEM_KIND(Name)                                                   \
  Name* clone() const override { return new Name(*this); }                          \
  bool isKindOf(const char* name) const override;                                   \
  const char* getInstanceName() const override { return #Name; }

class VEXCertItem : public VEXStoreItem {
 public:
  VEXCertItem() = default;
  VEXCertItem(const VEXBuffer& certificateDer, const VEXString& label, uint32_t flags = 0)
      : VEXStoreItem(label, flags), cert_(certificateDer) {}
  const VEXBuffer& getCertificateDER() const { return cert_; }
  void setCertificateDER(const VEXBuffer& der) { cert_ = der; }
  VEX_STORE_ITEM_KIND(VEXCertItem)

 private:
  VEXBuffer cert_;
};

// A private key. Stores that keep keys themselves hand it out as its
// EncryptedPrivateKeyInfo; a key that lives on a token is named instead by
// its token object handle (the key bytes never leave the token, and the
// EncryptedPrivateKeyInfo stays empty).
class VEXKeyItem : public VEXStoreItem {
 public:
  VEXKeyItem() = default;
  VEXKeyItem(const VEXBuffer& epkiDer, const VEXString& label, uint32_t flags = 0)
      : VEXStoreItem(label, flags), epki_(epkiDer.data(), epkiDer.length(), true) {}
  const VEXBuffer& getEncryptedPrivateKeyInfoDER() const { return epki_; }
  void setEncryptedPrivateKeyInfoDER(const VEXBuffer& der) { epki_.assign(der.data(), der.length()); }
  // The token object handle of a key on a token; 0 for every other key.
  unsigned long getTokenKeyHandle() const { return tokenKey_; }
  void setTokenKeyHandle(unsigned long handle) { tokenKey_ = handle; }
  bool isTokenKey() const { return tokenKey_ != 0; }
  VEX_STORE_ITEM_KIND(VEXKeyItem)

 private:
  VEXBuffer epki_{size_t{0}, true};
  unsigned long tokenKey_ = 0;
};

// A certificate with its private key. The label and flags are the item's own;
// the parts keep theirs for callers that hand them on separately.
class VEXKeyCertItem : public VEXStoreItem {
 public:
  VEXKeyCertItem() = default;
  VEXKeyCertItem(const VEXKeyItem& key, const VEXCertItem& cert)
      : VEXStoreItem(cert.getLabelAsString(), cert.getFlags()), key_(key), cert_(cert) {
    getIndex() = cert.getIndex();
  }
  const VEXCertItem& getCertItem() const { return cert_; }
  VEXCertItem& getCertItem() { return cert_; }
  const VEXKeyItem& getKeyItem() const { return key_; }
  VEXKeyItem& getKeyItem() { return key_; }
  VEX_STORE_ITEM_KIND(VEXKeyCertItem)

 private:
  VEXKeyItem key_;
  VEXCertItem cert_;
};

// A certificate whose private key stays encrypted until a caller decrypts it.
class VEXEncKeyCertItem : public VEXStoreItem {
 public:
  VEXEncKeyCertItem() = default;
  VEXEncKeyCertItem(const VEXBuffer& epkiDer, const VEXCertItem& cert)
      : VEXStoreItem(cert.getLabelAsString(), cert.getFlags()),
        epki_(epkiDer.data(), epkiDer.length(), true),
        cert_(cert) {
    getIndex() = cert.getIndex();
  }
  const VEXCertItem& getCertItem() const { return cert_; }
  VEXCertItem& getCertItem() { return cert_; }
  const VEXBuffer& getEncKeyInfoDER() const { return epki_; }
  void setEncKeyInfoDER(const VEXBuffer& der) { epki_.assign(der.data(), der.length()); }
  VEX_STORE_ITEM_KIND(VEXEncKeyCertItem)

 private:
  VEXBuffer epki_{size_t{0}, true};
  VEXCertItem cert_;
};

// A certification request with its key pair.
class VEXKeyCertReqItem : public VEXStoreItem {
 public:
  VEXKeyCertReqItem() = default;
  VEXKeyCertReqItem(const VEXBuffer& requestDer, const VEXKeyItem& key, const VEXString& label)
      : VEXStoreItem(label, 0), request_(requestDer), key_(key) {}
  const VEXBuffer& getCertificationRequestDER() const { return request_; }
  void setCertificationRequestDER(const VEXBuffer& der) { request_ = der; }
  const VEXKeyItem& getKeyItem() const { return key_; }
  VEXKeyItem& getKeyItem() { return key_; }
  VEX_STORE_ITEM_KIND(VEXKeyCertReqItem)

 private:
  VEXBuffer request_;
  VEXKeyItem key_;
};

class VEXCrlItem : public VEXStoreItem {
 public:
  VEXCrlItem() = default;
  VEXCrlItem(const VEXBuffer& crlDer, const VEXString& label) : VEXStoreItem(label, 0), crl_(crlDer) {}
  const VEXBuffer& getCrlDER() const { return crl_; }
  void setCrlDER(const VEXBuffer& der) { crl_ = der; }
  VEX_STORE_ITEM_KIND(VEXCrlItem)

 private:
  VEXBuffer crl_;
};

#undef VEX_STORE_ITEM_KIND
