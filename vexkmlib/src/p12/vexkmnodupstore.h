// The store a PKCS#12 key database presents when it is opened read-only: it
// wraps the opened PKCS#12 store and answers the certificate and
// key+certificate questions from item lists that the PKCS#12 item loader
// fills once, at construction. Every certificate is listed once; a
// certificate with a private key is seen only through key+certificate
// iteration and look-up; keys kept encrypted in the file are handed out as
// key+certificate items that decrypt on demand. Every other operation is
// passed to the wrapped store.
//
// Items handed out hold counted references to what they need (the wrapped
// store and the database password), and iterators to the item lists, so
// neither dangles when the view is closed before them.
#pragma once
#include <memory>

#include "vexdatastoreif.h"
#include "vexkmp12loader.h"
#include "vexpasswordencryptor.h"
#include "vexsharedptr.h"

class VEXP12DataStoreImpl;

class VEXDataStore_nodupCerts : public VEXDataStore {
 public:
  class CertIterator;
  class KeyCertIterator;
  class KeyCertItem;

  // wrapped: a read-only PKCS#12 store (a VEXP12DataStore, or the bare
  // implementation). VEXErr::INVALID_ARGUMENT "VEXDataStore_nodupCerts
  // expected read only datastore" when it is writable,
  // VEXErr::INVALID_ARGUMENT when it is no PKCS#12 store,
  // VEXErr::SHARED_POINTER when the pointer is empty; loader failures pass
  // out.
  explicit VEXDataStore_nodupCerts(const VEXSharedPtr<VEXDataStore>& wrapped);
  ~VEXDataStore_nodupCerts() override;
  VEXDataStore_nodupCerts& operator=(const VEXDataStore_nodupCerts&) = delete;

  VEXDataStore_nodupCerts* clone() const override;
  bool isReadOnly() const override;
  bool isFIPSMode() const override;

  Iterator* createCrlIterator() const override;
  Iterator* createCertIterator() const override;
  Iterator* createKeyCertIterator() const override;
  Iterator* createKeyCertReqIterator() const override;
  Iterator* createKeyIterator() const override;
  VEXCrlItem* getNextCrlItem(Iterator& it) const override;
  VEXCertItem* getNextCertItem(Iterator& it) const override;
  VEXKeyCertItem* getNextKeyCertItem(Iterator& it) const override;
  VEXKeyCertReqItem* getNextKeyCertReqItem(Iterator& it) const override;
  VEXKeyItem* getNextKeyItem(Iterator& it) const override;

  VEXCrlItem* getItem(CrlUniqueIndex index, const VEXBuffer& value) const override;
  VEXCertItem* getItem(CertUniqueIndex index, const VEXBuffer& value) const override;
  VEXKeyCertItem* getItem(KeyCertUniqueIndex index, const VEXBuffer& value) const override;
  VEXKeyCertReqItem* getItem(KeyCertReqUniqueIndex index, const VEXBuffer& value) const override;
  VEXKeyItem* getItem(KeyUniqueIndex index, const VEXBuffer& value) const override;

  ItemList<VEXCrlItem> getItems(CrlMultipleIndex index, const VEXBuffer& value) const override;
  ItemList<VEXCertItem> getItems(CertMultipleIndex index, const VEXBuffer& value) const override;
  ItemList<VEXKeyCertItem> getItems(KeyCertMultipleIndex index, const VEXBuffer& value) const override;
  ItemList<VEXKeyCertReqItem> getItems(KeyCertReqMultipleIndex index,
                                       const VEXBuffer& value) const override;
  ItemList<VEXKeyItem> getItems(KeyMultipleIndex index, const VEXBuffer& value) const override;
  VEXCrlItem* getFirstItem(CrlMultipleIndex index, const VEXBuffer& value) const override;
  VEXCertItem* getFirstItem(CertMultipleIndex index, const VEXBuffer& value) const override;
  VEXKeyCertItem* getFirstItem(KeyCertMultipleIndex index, const VEXBuffer& value) const override;
  VEXKeyCertReqItem* getFirstItem(KeyCertReqMultipleIndex index, const VEXBuffer& value) const override;
  VEXKeyItem* getFirstItem(KeyMultipleIndex index, const VEXBuffer& value) const override;

  bool insertItem(const VEXEncKeyCertItem& item) override;
  bool insertItem(const VEXCrlItem& item) override;
  bool insertItem(const VEXCertItem& item) override;
  bool insertItem(const VEXKeyCertItem& item) override;
  bool insertItem(const VEXKeyCertReqItem& item) override;
  bool insertItem(const VEXKeyItem& item) override;
  bool updateItem(const VEXCrlItem& item) override;
  bool updateItem(const VEXCertItem& item) override;
  bool updateItem(const VEXKeyCertItem& item) override;
  bool updateItem(const VEXKeyCertReqItem& item) override;
  bool updateItem(const VEXKeyItem& item) override;
  bool updateItem(const VEXEncKeyCertItem& item) override;
  bool deleteItem(const VEXCrlItem& item) override;
  bool deleteItem(const VEXCertItem& item) override;
  bool deleteItem(const VEXKeyCertItem& item) override;
  bool deleteItem(const VEXKeyCertReqItem& item) override;
  bool deleteItem(const VEXKeyItem& item) override;

  // Always 0, without asking the wrapped store.
  unsigned long getChangeCount() const override { return 0; }
  void setPasswordEncryptor(const VEXPasswordEncryptor& password) override;
  void flush() override;
  void changePassword(const VEXPasswordEncryptor& oldPassword,
                      const VEXPasswordEncryptor& newPassword) override;
  VEXString getStoreName() const override;

  // True exactly for "VEXP12DataStore" (what the view stands for).
  bool isKindOf(const char* name) const override;
  const char* getInstanceName() const override { return "VEXDataStore_nodupCerts"; }
  // The wrapped store's factory is the one in use (this view's own when the
  // wrapped store has none).
  AlgorithmFactoryPtr getAlgorithmFactory() const override;
  void adoptAlgorithmFactory(AlgorithmFactoryPtr factory) override;

  const VEXSharedPtr<VEXDataStore>& wrapped() const { return wrapped_; }
  // The PKCS#12 implementation behind the wrapped store (protection scheme,
  // parsed contents).
  const VEXP12DataStoreImpl& impl() const { return *impl_; }
  const VEXP12ItemLists& lists() const { return *lists_; }

 private:
  VEXDataStore_nodupCerts(const VEXDataStore_nodupCerts& o);
  VEXDataStore& target() const { return *wrapped_; }

  VEXSharedPtr<VEXDataStore> wrapped_;
  const VEXP12DataStoreImpl* impl_ = nullptr;  // owned by the wrapped store
  VEXSharedPtr<VEXPasswordEncryptor> password_;
  VEXSharedPtr<VEXP12ItemLists> lists_;  // shared with clones and iterators
};

// What key+certificate iteration makes of a certificate whose key stays
// encrypted in the file: the key item holds the EncryptedPrivateKeyInfo (under
// the database password); getPrivateKeyInfo decrypts it with that password.
class VEXDataStore_nodupCerts::KeyCertItem : public VEXKeyCertItem {
 public:
  KeyCertItem(const VEXEncKeyCertItem& encrypted, const VEXSharedPtr<VEXPasswordEncryptor>& password,
              const VEXSharedPtr<VEXDataStore>& store);
  KeyCertItem* clone() const override { return new KeyCertItem(*this); }
  // PrivateKeyInfo DER (sensitive). What the decryption throws passes out
  // (VEXErr::DB_INVALID_PASSWORD for a wrong password, VEXErr::DB_CORRUPT
  // damaged, VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM unavailable).
  VEXBuffer getPrivateKeyInfo() const;
  // The encrypted key, no password needed.
  const VEXBuffer& getEncryptedPrivateKeyInfo() const { return getKeyItem().getEncryptedPrivateKeyInfoDER(); }

 private:
  VEXSharedPtr<VEXPasswordEncryptor> password_;
  VEXSharedPtr<VEXDataStore> store_;
};
