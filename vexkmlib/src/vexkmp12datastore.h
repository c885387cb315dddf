// The data store of a PKCS#12 key database: the store-item face over the
// companion's PKCS#12 implementation (VEXP12DataStoreImpl, which holds the
// bags and writes the file or string), with one mutex per store around every
// content operation so that one store can be shared by threads.
//
// Items seen through it:
//   certificate bag with a shrouded key of the same local key id -> VEXKeyCertItem
//   any other certificate bag                                     -> VEXCertItem (trusted)
//   shrouded key bag without a certificate or request             -> VEXKeyItem
//   request bag with its key                                      -> VEXKeyCertReqItem
// The label is the bag's friendly name. PKCS#12 files hold no CRLs: asking
// for a CRL iterator raises 574029, CRL inserts 571004. Labels are unique
// across the kinds (574021 when taken). Private keys are inserted as
// EncryptedPrivateKeyInfo under the store's password.
#pragma once
#include <memory>

#include "vexdatastoreif.h"
#include "vexmutex.h"
#include "vexp12datastoreimpl.h"

class VEXP12DataStore : public VEXDataStore {
 public:
  explicit VEXP12DataStore(std::unique_ptr<VEXP12DataStoreImpl> impl);
  ~VEXP12DataStore() override;
  VEXP12DataStore(const VEXP12DataStore&) = delete;
  VEXP12DataStore& operator=(const VEXP12DataStore&) = delete;

  VEXDataStore* clone() const override;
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
  ItemList<VEXKeyCertReqItem> getItems(KeyCertReqMultipleIndex index, const VEXBuffer& value) const override;
  ItemList<VEXKeyItem> getItems(KeyMultipleIndex index, const VEXBuffer& value) const override;

  bool insertItem(const VEXEncKeyCertItem& item) override;
  bool insertItem(const VEXCrlItem& item) override;
  bool insertItem(const VEXCertItem& item) override;
  bool insertItem(const VEXKeyCertItem& item) override;
  bool insertItem(const VEXKeyCertReqItem& item) override;
  bool insertItem(const VEXKeyItem& item) override;
  bool deleteItem(const VEXCrlItem& item) override;
  bool deleteItem(const VEXCertItem& item) override;
  bool deleteItem(const VEXKeyCertItem& item) override;
  bool deleteItem(const VEXKeyCertReqItem& item) override;
  bool deleteItem(const VEXKeyItem& item) override;

  unsigned long getChangeCount() const override { return 0; }
  void flush() override;
  void changePassword(const VEXPasswordEncryptor& oldPassword,
                      const VEXPasswordEncryptor& newPassword) override;
  VEXString getStoreName() const override;

  bool isKindOf(const char* name) const override;
  const char* getInstanceName() const override { return "VEXP12DataStore"; }

  // 98 for the ordinary form, 99 for the FIPS form.
  int getProtectionScheme() const;

 private:
  class ItemIterator;
  ItemIterator& iteratorOf(Iterator& it, int kind) const;
  Iterator* snapshot(int kind) const;

  std::unique_ptr<VEXP12DataStoreImpl> impl_;
  mutable VEXMutex lock_;
};

// Opens a PKCS#12 file as a store (null when the file is not a PKCS#12 PFX);
// wrong passwords and damaged files raise as the implementation does.
VEXDataStore* KMCMS_OpenP12File(const VEXPasswordEncryptor& password, const VEXString& path, bool readOnly,
                                bool fips);
// Creates a new, empty PKCS#12 file (574030 when it exists).
VEXDataStore* KMCMS_CreateP12File(const VEXPasswordEncryptor& password, const VEXString& path, bool fips);
// A store over database bytes held in data, which must outlive the store: an
// empty string starts an empty database (written into the string at once
// unless read-only), otherwise the bytes are read. Null when data holds
// something that is not a PKCS#12 PFX.
VEXDataStore* KMCMS_OpenDataStoreString(const VEXPasswordEncryptor& password, VEXString& data, bool readOnly,
                                        bool fips);
// Lets the companion's store opener know PKCS#12 files (once per process).
void KMCMS_RegisterP12Opener();
