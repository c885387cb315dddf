// A store that passes every operation of the data-store interface on to a
// target store: the base of the wrappers (the composite, the locked PKCS#12
// shell, the read-only PKCS#12 view), which override only what they answer
// themselves.
//
// A wrapper that serialises the use of its target names the mutex in
// targetMutex(): every content operation (walks, look-ups, edits, the
// password and commit operations, the store name, the change count) then
// runs with it held, until the answer is made. The store's properties (read
// only, FIPS form, algorithm factory) are read without it, as they do not
// change while the store lives.
//
// Identity stays the wrapper's own: clone, isKindOf and getInstanceName are
// not passed on.
#pragma once
#include "vexdatastoreif.h"
#include "vexmutex.h"

class VEXForwardingDataStore : public VEXDataStore {
 public:
  ~VEXForwardingDataStore() override;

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

  unsigned long getChangeCount() const override;
  void setPasswordEncryptor(const VEXPasswordEncryptor& password) override;
  void flush() override;
  void changePassword(const VEXPasswordEncryptor& oldPassword,
                      const VEXPasswordEncryptor& newPassword) override;
  VEXString getStoreName() const override;

  // The target's factory is the one in use; the wrapper's own (given with
  // setAlgorithmFactory) stands in while the target has none.
  AlgorithmFactoryPtr getAlgorithmFactory() const override;
  void adoptAlgorithmFactory(AlgorithmFactoryPtr factory) override;

 protected:
  VEXForwardingDataStore() = default;
  // Copies share the algorithm factory; what the target is, is the
  // subclass's to copy.
  VEXForwardingDataStore(const VEXForwardingDataStore&) = default;
  VEXForwardingDataStore& operator=(const VEXForwardingDataStore&) = default;

  // The store the operations go to; raises when the wrapper has none.
  virtual VEXDataStore& target() const = 0;
  // The mutex held around each content operation, null for none.
  virtual VEXMutex* targetMutex() const { return nullptr; }

 private:
  class Held;
  // The target with its mutex held until the end of the full expression
  // that asks for it, so that the answer is made under the lock as well.
  Held held() const;
};
