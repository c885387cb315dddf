// The data-store interface: what the key-management code asks of every kind
// of key store (native key database, PKCS#12, token, the library's own
// wrappers). Operations are listed in the interface's fixed order.
//
// Items, item lists and iterators handed out are new objects that the caller
// owns. Look-ups by index take the index value as bytes: the label index
// (value 0 of every unique-index enumeration) takes the label's UTF-8 bytes,
// the others the index values of VEXStoreItemIndex. "Not found" is a null
// answer, never an exception.
//
// The operations a store does not support raise VEXException
// VEXErr::UNSUPPORTED_OPTION with the operation's name; each store class says
// which it supports.
#pragma once
#include <memory>
#include <vector>

#include "vexbuffer.h"
#include "vexstoreitem.h"
#include "vexstring.h"

class VEXKRYCompositeAlgorithmFactory;
class VEXPasswordEncryptor;

class VEXDataStore {
 public:
  // Position of a walk over one item kind.
  class Iterator {
   public:
    virtual ~Iterator();
    virtual bool isKindOf(const char* name) const;
    virtual const char* getInstanceName() const { return "VEXDataStore::Iterator"; }
  };

  // Unique indexes (value 0 is the label everywhere).
  enum CrlUniqueIndex { CRL_INDEX_LABEL = 0, CRL_INDEX_TBS = 1 };
  enum CertUniqueIndex {
    CERT_INDEX_LABEL = 0,
    CERT_INDEX_PUBLIC_KEY = 1,
    CERT_INDEX_ISSUER_SERIAL = 2,
    CERT_INDEX_TBS = 3
  };
  enum KeyCertUniqueIndex {
    KEYCERT_INDEX_LABEL = 0,
    KEYCERT_INDEX_PUBLIC_KEY = 1,
    KEYCERT_INDEX_ISSUER_SERIAL = 2,
    KEYCERT_INDEX_TBS = 3
  };
  enum KeyCertReqUniqueIndex {
    KEYCERTREQ_INDEX_LABEL = 0,
    KEYCERTREQ_INDEX_PUBLIC_KEY = 1,
    KEYCERTREQ_INDEX_TBS = 2
  };
  enum KeyUniqueIndex { KEY_INDEX_LABEL = 0, KEY_INDEX_PUBLIC_KEY = 1 };
  // Indexes whose values may repeat.
  enum CrlMultipleIndex { CRL_MINDEX_ISSUER = 0 };
  enum CertMultipleIndex { CERT_MINDEX_SUBJECT = 0, CERT_MINDEX_PUBLIC_KEY = 1 };
  enum KeyCertMultipleIndex {
    KEYCERT_MINDEX_SUBJECT = 0,
    KEYCERT_MINDEX_PUBLIC_KEY = 1,
    KEYCERT_MINDEX_DEFAULT = 2  // the default key; the value is not read
  };
  enum KeyCertReqMultipleIndex { KEYCERTREQ_MINDEX_PUBLIC_KEY = 0 };
  enum KeyMultipleIndex { KEY_MINDEX_PUBLIC_KEY = 0 };

  template <class T>
  using ItemList = std::vector<std::unique_ptr<T>>;
  using AlgorithmFactoryPtr = std::shared_ptr<const VEXKRYCompositeAlgorithmFactory>;

  VEXDataStore() = default;
  // Copies share the algorithm factory.
  VEXDataStore(const VEXDataStore&) = default;
  VEXDataStore& operator=(const VEXDataStore&) = default;

  virtual ~VEXDataStore();
  virtual VEXDataStore* clone() const = 0;
  virtual bool isReadOnly() const;
  // Was the store made in FIPS form?
  virtual bool isFIPSMode() const;

  // Iterators, one per item kind.
  virtual Iterator* createCrlIterator() const;
  virtual Iterator* createCertIterator() const;
  virtual Iterator* createKeyCertIterator() const;
  virtual Iterator* createKeyCertReqIterator() const;
  virtual Iterator* createKeyIterator() const;
  // Next item of an iterator of that kind, null at the end (and after it).
  // An iterator of another kind or store raises VEXErr::INVALID_ARGUMENT.
  virtual VEXCrlItem* getNextCrlItem(Iterator& it) const;
  virtual VEXCertItem* getNextCertItem(Iterator& it) const;
  virtual VEXKeyCertItem* getNextKeyCertItem(Iterator& it) const;
  virtual VEXKeyCertReqItem* getNextKeyCertReqItem(Iterator& it) const;
  virtual VEXKeyItem* getNextKeyItem(Iterator& it) const;

  // The one item with the index value, null when none.
  virtual VEXCrlItem* getItem(CrlUniqueIndex index, const VEXBuffer& value) const;
  virtual VEXCertItem* getItem(CertUniqueIndex index, const VEXBuffer& value) const;
  virtual VEXKeyCertItem* getItem(KeyCertUniqueIndex index, const VEXBuffer& value) const;
  virtual VEXKeyCertReqItem* getItem(KeyCertReqUniqueIndex index, const VEXBuffer& value) const;
  virtual VEXKeyItem* getItem(KeyUniqueIndex index, const VEXBuffer& value) const;

  // Every item with the index value, in store order (empty when none).
  virtual ItemList<VEXCrlItem> getItems(CrlMultipleIndex index, const VEXBuffer& value) const;
  virtual ItemList<VEXCertItem> getItems(CertMultipleIndex index, const VEXBuffer& value) const;
  virtual ItemList<VEXKeyCertItem> getItems(KeyCertMultipleIndex index, const VEXBuffer& value) const;
  virtual ItemList<VEXKeyCertReqItem> getItems(KeyCertReqMultipleIndex index,
                                               const VEXBuffer& value) const;
  virtual ItemList<VEXKeyItem> getItems(KeyMultipleIndex index, const VEXBuffer& value) const;

  // The first item with the index value, null when none.
  virtual VEXCrlItem* getFirstItem(CrlMultipleIndex index, const VEXBuffer& value) const;
  virtual VEXCertItem* getFirstItem(CertMultipleIndex index, const VEXBuffer& value) const;
  virtual VEXKeyCertItem* getFirstItem(KeyCertMultipleIndex index, const VEXBuffer& value) const;
  virtual VEXKeyCertReqItem* getFirstItem(KeyCertReqMultipleIndex index, const VEXBuffer& value) const;
  virtual VEXKeyItem* getFirstItem(KeyMultipleIndex index, const VEXBuffer& value) const;

  // Adds an item; true when stored. Refusals raise (VEXErr::DB_DUPLICATE_LABEL
  // label in use, ...).
  virtual bool insertItem(const VEXEncKeyCertItem& item);
  virtual bool insertItem(const VEXCrlItem& item);
  virtual bool insertItem(const VEXCertItem& item);
  virtual bool insertItem(const VEXKeyCertItem& item);
  virtual bool insertItem(const VEXKeyCertReqItem& item);
  virtual bool insertItem(const VEXKeyItem& item);
  // Replaces the stored item (found by its record id, else by its label);
  // false when the store holds no such item.
  virtual bool updateItem(const VEXCrlItem& item);
  virtual bool updateItem(const VEXCertItem& item);
  virtual bool updateItem(const VEXKeyCertItem& item);
  virtual bool updateItem(const VEXKeyCertReqItem& item);
  virtual bool updateItem(const VEXKeyItem& item);
  virtual bool updateItem(const VEXEncKeyCertItem& item);
  // Removes the stored item (found as for update); false when none.
  virtual bool deleteItem(const VEXCrlItem& item);
  virtual bool deleteItem(const VEXCertItem& item);
  virtual bool deleteItem(const VEXKeyCertItem& item);
  virtual bool deleteItem(const VEXKeyCertReqItem& item);
  virtual bool deleteItem(const VEXKeyItem& item);

  // Number of changes this store object has written (0 for stores that do
  // not count them).
  virtual unsigned long getChangeCount() const;
  // Gives the store the password for later work; a store that can check it
  // raises VEXErr::DB_INVALID_PASSWORD for a wrong one.
  virtual void setPasswordEncryptor(const VEXPasswordEncryptor& password);
  // Makes every change so far durable (a no-op for stores that commit each
  // change as it is made).
  virtual void flush();
  // Changes the store's password: VEXErr::DB_INVALID_PASSWORD when the old one
  // is wrong.
  virtual void changePassword(const VEXPasswordEncryptor& oldPassword,
                              const VEXPasswordEncryptor& newPassword);
  // The name of what the store is kept in (its file), empty when none.
  virtual VEXString getStoreName() const;

  virtual bool isKindOf(const char* name) const;
  virtual const char* getInstanceName() const;

  virtual AlgorithmFactoryPtr getAlgorithmFactory() const { return factory_; }
  // The store takes the factory as its own (and hands it to what it makes).
  virtual void adoptAlgorithmFactory(AlgorithmFactoryPtr factory) { factory_ = std::move(factory); }
  void setAlgorithmFactory(AlgorithmFactoryPtr factory) { factory_ = std::move(factory); }

 protected:
  [[noreturn]] void unsupported(const char* operation) const;

 private:
  AlgorithmFactoryPtr factory_;
};
