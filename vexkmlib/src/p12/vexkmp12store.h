// The data store of a PKCS#12 key database: a thin shell around the
// companion's PKCS#12 implementation that serialises every content operation
// through one mutex per store, so that one store can be used from several
// threads. Items and iterators it hands out are used without the lock.
//
// Code that needs the implementation (the read-only view, the keystore type)
// or batches writes finds a store of this class by dynamic_cast, never by
// isKindOf("VEXP12DataStore"): the read-only view answers that name too.
#pragma once
#include <memory>

#include "vexdatastoreif.h"
#include "vexdbmanager.h"
#include "vexmutex.h"
#include "vexp12datastoreimpl.h"
#include "vexpasswordencryptor.h"
#include "vexstring.h"

class VEXP12DataStore : public VEXDataStore {
 public:
  // Over a PKCS#12 file: created (connect types 0 and 2) or opened.
  explicit VEXP12DataStore(const VEXDBConnectInfo& info);
  // Over PKCS#12 bytes in data (which must outlive the store). readData: the
  // string holds the bytes to read; otherwise the store starts empty and
  // writes into the string. The factory, when given, is the implementation's.
  VEXP12DataStore(const VEXPasswordEncryptor& password, VEXString& data, bool readData,
                  AlgorithmFactoryPtr factory, bool fips);
  // Takes an implementation made elsewhere (not null).
  explicit VEXP12DataStore(std::unique_ptr<VEXP12DataStoreImpl> impl);
  ~VEXP12DataStore() override;
  VEXP12DataStore(const VEXP12DataStore&) = delete;
  VEXP12DataStore& operator=(const VEXP12DataStore&) = delete;

  VEXP12DataStore* clone() const override;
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

  // Always 0, whatever the contents.
  unsigned long getChangeCount() const override { return 0; }
  void setPasswordEncryptor(const VEXPasswordEncryptor& password) override;
  void flush() override;
  void changePassword(const VEXPasswordEncryptor& oldPassword,
                      const VEXPasswordEncryptor& newPassword) override;
  VEXString getStoreName() const override;

  bool isKindOf(const char* name) const override;
  const char* getInstanceName() const override { return "VEXP12DataStore"; }

  // The implementation's factory; the one given to this shell with
  // setAlgorithmFactory when the implementation has none.
  AlgorithmFactoryPtr getAlgorithmFactory() const override;
  void adoptAlgorithmFactory(AlgorithmFactoryPtr factory) override;

  // 98 ordinary, 99 FIPS form (under the lock).
  int getProtectionScheme() const;
  // The implementation and the lock, for the read-only view (which reads the
  // parsed contents once, under the lock) and for batches.
  VEXP12DataStoreImpl& impl() const { return *impl_; }
  VEXMutex& mutex() const { return mutex_; }

  // Commit on change off: edits change the store only, until
  // resumeCommitOnChange, which writes them in one go under the store's
  // mutex (and throws what the write throws; the edits then stay as
  // uncommitted changes that the next flush writes).
  void suspendCommitOnChange();
  void resumeCommitOnChange();

  // Writes the first version of a store over a pending new file
  // (VEXP12DataStoreImpl::createPending), under the store's mutex.
  void finishCreate();

  // Holds the store's writes back while it lives: the edits of the batch are
  // written in one go by commit() (which throws what the write throws) or,
  // when the batch ends without one, by its destructor.
  class Batch {
   public:
    explicit Batch(VEXP12DataStore& store);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    void commit();

   private:
    VEXP12DataStore& store_;
    bool done_ = false;
  };

 private:
  template <class F>
  auto locked(F&& f) const -> decltype(f());

  std::unique_ptr<VEXP12DataStoreImpl> impl_;
  mutable VEXMutex mutex_;
};

namespace vexkm {
// Makes VEXUtilityDataStore::openDataStore and VEXUtilityP12 hand out
// PKCS#12 stores as VEXP12DataStore. Idempotent; also run at load time.
void registerP12Stores();
}  // namespace vexkm
