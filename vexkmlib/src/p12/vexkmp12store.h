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

#include "vexdbmanager.h"
#include "vexforwardingdatastore.h"
#include "vexmutex.h"
#include "vexp12datastoreimpl.h"
#include "vexpasswordencryptor.h"
#include "vexstring.h"

class VEXP12DataStore : public VEXForwardingDataStore {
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

  // Always 0, whatever the contents.
  unsigned long getChangeCount() const override { return 0; }

  bool isKindOf(const char* name) const override;
  const char* getInstanceName() const override { return "VEXP12DataStore"; }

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

 protected:
  // Every content operation goes to the implementation under the mutex;
  // the implementation's factory is the one in use (the one given to this
  // shell with setAlgorithmFactory while the implementation has none).
  VEXDataStore& target() const override { return *impl_; }
  VEXMutex* targetMutex() const override { return &mutex_; }

 private:
  template <class F>
  auto locked(F&& f) const -> decltype(f());

  std::unique_ptr<VEXP12DataStoreImpl> impl_;
  mutable VEXMutex mutex_;
};

namespace vexkm {
// Makes VEXUtilityDataStore::openDataStore and VEXUtilityP12 hand out
// PKCS#12 stores as VEXP12DataStore. Run once when the library is loaded;
// running it again changes nothing.
void registerP12Stores();
}  // namespace vexkm
