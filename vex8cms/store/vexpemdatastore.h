// A read-only data store over PEM text: the certificates and private keys of
// a PEM bundle (openssl's output of certificates, "PRIVATE KEY",
// "ENCRYPTED PRIVATE KEY" and the traditional "RSA/EC/DSA PRIVATE KEY"
// forms, encrypted with Proc-Type/DEK-Info headers or not), so that the copy
// between stores can import them like any other store's items.
//
// Items:
//   key+cert      a private key with the first certificate (in file order)
//                 whose public key is the key's;
//   certificates  the certificates left without a key;
//   keys          the keys no certificate belongs to.
// Labels: PEM has no names, so a certificate (with or without its key) is
// labelled with its subject in RFC 2253 form and a bare key "PEM key N" (N
// counting bare keys from 1); a label already given gets " (2)", " (3)" ...
// Every item reads as untrusted and none as the default key. Other PEM
// blocks (CRLs, requests, parameters) are read past.
//
// Keys are held as EncryptedPrivateKeyInfo under password(): the password
// given, or, when that is empty, a random one of the store's own, so that
// clear keys of the text never lie in memory unencrypted longer than needed.
#pragma once
#include <memory>
#include <vector>

#include "vexbuffer.h"
#include "vexdatastoreif.h"
#include "vexstoreitem.h"

class VEXPemDataStore : public VEXDataStore {
 public:
  // Reads every block of the text. VEXErr::DB_INVALID_FILE_TYPE when the
  // text holds no certificate or key block, or a block that does not decode;
  // VEXErr::DB_INVALID_PASSWORD when an encrypted key does not open with the
  // password (an empty password cannot open one).
  VEXPemDataStore(const VEXBuffer& pemText, const VEXBuffer& password);
  ~VEXPemDataStore() override;
  VEXPemDataStore(const VEXPemDataStore&) = default;
  VEXPemDataStore& operator=(const VEXPemDataStore&) = delete;

  VEXPemDataStore* clone() const override { return new VEXPemDataStore(*this); }
  bool isReadOnly() const override { return true; }

  // The password the store's keys are encrypted under (sensitive).
  const VEXBuffer& password() const { return password_; }

  Iterator* createCrlIterator() const override;
  Iterator* createCertIterator() const override;
  Iterator* createKeyCertIterator() const override;
  Iterator* createKeyCertReqIterator() const override;
  Iterator* createKeyIterator() const override;
  VEXCertItem* getNextCertItem(Iterator& it) const override;
  VEXKeyCertItem* getNextKeyCertItem(Iterator& it) const override;
  VEXKeyCertReqItem* getNextKeyCertReqItem(Iterator& it) const override;
  VEXKeyItem* getNextKeyItem(Iterator& it) const override;

  // Look-ups by label; every other index finds nothing.
  VEXCrlItem* getItem(CrlUniqueIndex index, const VEXBuffer& value) const override;
  VEXCertItem* getItem(CertUniqueIndex index, const VEXBuffer& value) const override;
  VEXKeyCertItem* getItem(KeyCertUniqueIndex index, const VEXBuffer& value) const override;
  VEXKeyCertReqItem* getItem(KeyCertReqUniqueIndex index, const VEXBuffer& value) const override;
  VEXKeyItem* getItem(KeyUniqueIndex index, const VEXBuffer& value) const override;

  bool isKindOf(const char* name) const override;
  const char* getInstanceName() const override { return "VEXPemDataStore"; }

 private:
  class ListIterator;
  template <class Item>
  Item* next(Iterator& it, int kind, const std::vector<std::shared_ptr<const Item>>& items) const;
  template <class Item>
  static Item* byLabel(const std::vector<std::shared_ptr<const Item>>& items, const VEXBuffer& label);

  VEXBuffer password_{size_t{0}, true};
  std::vector<std::shared_ptr<const VEXCertItem>> certs_;
  std::vector<std::shared_ptr<const VEXKeyCertItem>> keyCerts_;
  std::vector<std::shared_ptr<const VEXKeyItem>> keys_;
};
