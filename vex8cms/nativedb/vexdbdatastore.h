// The native key database as a data store. Certificates, key+certificate
// items (VEXKeyCertItem and VEXEncKeyCertItem are stored alike: every private
// key is kept encrypted) and bare keys live in the key database, requests in
// the request database, CRLs in the CRL database. Items and iterators handed
// out are new objects that the caller owns; an iterator keeps the database
// open and sees items added after it was made.
//
// Supports every operation of the interface. Writes on a read-only store raise
// VEXErr::DB_WRITE; see vexdbengine.h for the others.
#pragma once
#include <atomic>
#include <functional>
#include <memory>

#include "vexdatastoreif.h"
#include "vexdbmanager.h"
#include "vexpasswordencryptor.h"

class VEXDBDataStore : public VEXDataStore {
 public:
  // Re-encrypts one EncryptedPrivateKeyInfo from the old password to the new
  // one (the engine never decrypts keys itself).
  using KeyReEncryptor =
      std::function<void(VEXBuffer& epki, const VEXBuffer& oldPassword, const VEXBuffer& newPassword)>;

  // The store keeps its own copy of the manager (sharing the open database),
  // so the caller's manager may be released before or after it.
  VEXDBDataStore(const VEXDBManager& manager, const VEXPasswordEncryptor& password, bool fips);
  VEXDBDataStore(const VEXDBDataStore& o);
  ~VEXDBDataStore() override;

  VEXDBDataStore* clone() const override { return new VEXDBDataStore(*this); }
  bool isReadOnly() const override;
  bool isFIPSMode() const override { return fips_; }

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
  ItemList<VEXKeyCertReqItem> getItems(KeyCertReqMultipleIndex index, const VEXBuffer& value) const override;
  ItemList<VEXKeyItem> getItems(KeyMultipleIndex index, const VEXBuffer& value) const override;

  VEXKeyCertItem* getFirstItem(KeyCertMultipleIndex index, const VEXBuffer& value) const override;
  // The item of whatever kind holds the label (a label is unique across the
  // set), or null: one look-up where asking kind after kind takes up to five.
  VEXStoreItem* getItemByLabel(const VEXBuffer& label) const;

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

  unsigned long getChangeCount() const override { return changes_; }
  // Checks the password against the database (VEXErr::DB_INVALID_PASSWORD) and
  // keeps a copy.
  void setPasswordEncryptor(const VEXPasswordEncryptor& password) override;
  void flush() override;
  // Re-keys the database; every stored private key goes through the key
  // re-encryptor (this store's, else the process default) in the same
  // transaction. Without one, a database that holds private keys is left
  // unchanged and VEXErr::DB_GENERAL is raised.
  void changePassword(const VEXPasswordEncryptor& oldPassword,
                      const VEXPasswordEncryptor& newPassword) override;
  VEXString getStoreName() const override;

  bool isKindOf(const char* name) const override;
  const char* getInstanceName() const override { return "VEXDBDataStore"; }

  VEXDBManager* getDBManager() const { return manager_.get(); }
  const VEXPasswordEncryptor& getPasswordEncryptor() const { return password_; }
  void setKeyReEncryptor(KeyReEncryptor f) { reEncryptor_ = std::move(f); }
  // The re-encryptor of stores that have none of their own.
  static void setDefaultKeyReEncryptor(KeyReEncryptor f);
  // A write transaction over several store calls (see VEXDBEngine).
  std::unique_ptr<VEXDBEngine::Transaction> beginTransaction();

 private:
  class ItemIterator;
  ItemIterator& iteratorOf(Iterator& it, VEXDBItemKind kind) const;
  std::unique_ptr<VEXDBRecord> locate(const VEXStoreItem& item, VEXDBItemKind kind) const;
  bool insertRecord(VEXDBRecord& r);
  bool updateRecord(const VEXStoreItem& item, VEXDBRecord& r);
  bool deleteRecord(const VEXStoreItem& item, VEXDBItemKind kind);

  std::unique_ptr<VEXDBManager> manager_;
  VEXPasswordEncryptor password_;
  bool fips_;
  // Bumped by every writing call; two threads may write through one handle.
  std::atomic<unsigned long> changes_{0};
  KeyReEncryptor reEncryptor_;
};
