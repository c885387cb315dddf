// The PKCS#12 store implementation: a VEXP12Image bound to where its bytes
// live - a file, or a VEXString for key databases held in memory - that
// writes the new version back whenever an edit changed something.
//
// It is a VEXDataStore over the bags: friendly names are the labels, and a
// certificate and a private key that share a local key identifier are one
// key+certificate item (see "Items" below). It takes no lock: the locked
// store that wraps it serialises every call.
//
// Items:
//   requests      a request bag with the shrouded key of the same local key
//                 identifier;
//   key+cert      a certificate bag with the first unused key (plain key bags
//                 first, then shrouded ones) that belongs to it: when both
//                 bags carry a local key identifier, the identifiers decide;
//                 otherwise the key must be the certificate's key (and, when
//                 both bags carry a friendly name, the names must agree);
//   certificates  the certificate bags left without a key;
//   keys          the keys left without a certificate (never dropped).
// Labels: the friendly name; a certificate without one is labelled with its
// subject (RFC 2253), a key+certificate item with the key's name first. A
// PKCS#12 file has no trust settings: every item reads back as trusted, and
// none as the default key. CRL bags are kept in the file but are no items: the
// CRL iterator raises VEXErr::DB_TABLE_NOT_FOUND (no CRL database), CRL
// look-ups find nothing. Keys are handed out as EncryptedPrivateKeyInfo under
// the store's password (plain key bags of a file are encrypted on the way out).
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vexbuffer.h"
#include "vexdatastoreif.h"
#include "vexp12bags.h"
#include "vexp12image.h"
#include "vexstring.h"

namespace vexp12file {
struct FileStamp;
}

class VEXP12DataStoreImpl : public VEXDataStore {
 public:
  // Over a file. create: make a new, empty PKCS#12 file (VEXErr::DB_ALREADY_EXISTS when the file
  // exists); otherwise open the file (VEXErr::DB_NOT_EXIST when it does not exist, and the
  // codes of VEXP12Codec::decode). fips: write approved algorithms only.
  // An empty password is refused (VEXErr::INVALID_ARGUMENT) when the file is to be written.
  //
  // Every commit to the file replaces it only while it still holds the bytes
  // this store read or last wrote: when another store or process changed or
  // removed it since, the commit fails with VEXErr::DB_BUSY and leaves the file as it
  // is (the store must be opened again to see the new version).
  VEXP12DataStoreImpl(const VEXString& path, const VEXBuffer& password, bool readOnly, bool create,
                      bool fips = false);
  // A new PKCS#12 file of which nothing is written before finishCreate():
  // until then edits and commits change the store only, so that everything
  // its creator adds reaches the disk as one complete first version.
  // VEXErr::DB_ALREADY_EXISTS at once when the file exists, VEXErr::INVALID_ARGUMENT for an empty password.
  static std::unique_ptr<VEXP12DataStoreImpl> createPending(const VEXString& path,
                                                            const VEXBuffer& password, bool fips);
  // Writes the first version of a store made by createPending, never over a
  // file (VEXErr::DB_ALREADY_EXISTS when the name was taken meanwhile; the store then stays
  // pending). Commits are ordinary afterwards. Nothing for other stores.
  void finishCreate();
  // Over bytes in memory. readData: the string holds PKCS#12 bytes to open
  // (an empty string opens as an empty store). Otherwise, or when the string
  // is empty, the store starts empty. Every commit replaces the string's
  // content with the current version; a writable store that starts empty
  // writes its first version at once. The string must outlive the store.
  VEXP12DataStoreImpl(VEXString& data, const VEXBuffer& password, bool readData, bool fips = false,
                      bool readOnly = false);

  VEXP12DataStoreImpl(const VEXP12DataStoreImpl&) = delete;
  VEXP12DataStoreImpl& operator=(const VEXP12DataStoreImpl&) = delete;
  ~VEXP12DataStoreImpl() override;

  // A store of its own with a copy of the contents, bound to the same file or
  // string. On a string whichever of the two commits last wins; on a file the
  // first to commit wins and the other's commit fails with VEXErr::DB_BUSY, as for any
  // two stores of one file. Owned by the caller.
  VEXP12DataStoreImpl* clone() const override;

  bool isReadOnly() const override { return readOnly_; }
  bool isFIPSMode() const override { return isFips(); }
  bool isFileBacked() const { return data_ == nullptr; }
  const VEXString& fileName() const { return path_; }
  // 98 for the ordinary form, 99 for the FIPS form (VEXP12Scheme).
  int getProtectionScheme() const { return image_.scheme(); }
  bool isFips() const { return image_.isFips(); }

  const VEXP12Image& image() const { return image_; }
  const VEXP12Contents& contents() const { return image_.contents(); }
  const VEXBuffer& password() const { return image_.password(); }

  // Edits. Each one is applied and committed at once; when the commit fails
  // the edit is undone and the exception passed on. A read-only store refuses
  // every edit with VEXErr::DB_GENERAL.
  void addCertificate(const VEXBuffer& certificateDer, const VEXP12BagAttributes& attributes);
  void addEncryptedKey(const VEXBuffer& encryptedPrivateKeyInfo, const VEXBuffer* keyPassword,
                       const VEXP12BagAttributes& attributes);
  void addPrivateKey(const VEXBuffer& privateKeyInfo, const VEXP12BagAttributes& attributes);
  void addRequest(const VEXBuffer& certificationRequestDer, const VEXBuffer& encryptedPrivateKeyInfo,
                  const VEXBuffer* keyPassword, const VEXP12BagAttributes& attributes);
  size_t removeByName(const std::string& name, unsigned kinds = VEXP12Image::ALL);
  size_t rename(const std::string& oldName, const std::string& newName,
                unsigned kinds = VEXP12Image::ALL);
  void changePassword(const VEXBuffer& oldPassword, const VEXBuffer& newPassword);

  // PrivateKeyInfo DER (sensitive) of a shrouded key of this store.
  VEXBuffer decryptKey(const VEXP12ShroudedKeyBag& key) const { return image_.decryptKey(key); }

  // Writes the current version to the file or the string when something
  // changed since the last write; does nothing otherwise.
  void commitCurrentVersion();
  bool hasUncommittedChanges() const { return dirty_; }
  // The current version as PKCS#12 bytes, written nowhere.
  VEXBuffer currentVersion();
  // While deferred, edits change the image only; flush() (or ending the
  // deferral) writes them in one go. A failed write keeps the edits in memory
  // as uncommitted changes and passes the exception on.
  void setDeferredCommit(bool deferred);
  bool isCommitDeferred() const { return deferred_; }
  // Runs several edits (of this store's data-store face) as one: they are
  // written together, and when any of them or the write fails the store is
  // as it was before the call (the file or string untouched) and the
  // exception is passed on. A read-only store refuses with
  // VEXErr::DB_GENERAL before anything runs.
  void editTogether(const std::function<void()>& edits);

  // ---- the data-store face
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

  // Inserts raise VEXErr::DB_DUPLICATE_LABEL when the label is taken by any
  // item, VEXErr::INVALID_ARGUMENT for an empty or non-UTF-8 label or bytes
  // that are no certificate, key or request, VEXErr::DB_INVALID_PASSWORD when a
  // key is not under the store's password, VEXErr::DB_GENERAL on a read-only
  // store. CRL items are not stored (VEXErr::UNSUPPORTED_OPTION).
  using VEXDataStore::deleteItem;
  using VEXDataStore::insertItem;
  using VEXDataStore::updateItem;
  bool insertItem(const VEXEncKeyCertItem& item) override;
  bool insertItem(const VEXCertItem& item) override;
  bool insertItem(const VEXKeyCertItem& item) override;
  bool insertItem(const VEXKeyCertReqItem& item) override;
  bool insertItem(const VEXKeyItem& item) override;
  // Updates and deletes find the stored item by its content (certificate,
  // request or key bytes), else by its label; false when there is none. An
  // update of a certificate-bearing item that clears its trust or sets it as
  // the default key is refused (VEXErr::UNSUPPORTED_OPTION): the format cannot
  // keep either.
  bool updateItem(const VEXCertItem& item) override;
  bool updateItem(const VEXKeyCertItem& item) override;
  bool updateItem(const VEXKeyCertReqItem& item) override;
  bool updateItem(const VEXKeyItem& item) override;
  bool updateItem(const VEXEncKeyCertItem& item) override;
  bool deleteItem(const VEXCertItem& item) override;
  bool deleteItem(const VEXKeyCertItem& item) override;
  bool deleteItem(const VEXKeyCertReqItem& item) override;
  bool deleteItem(const VEXKeyItem& item) override;

  unsigned long getChangeCount() const override { return commits_; }
  // VEXErr::DB_INVALID_PASSWORD unless it holds the store's password.
  void setPasswordEncryptor(const VEXPasswordEncryptor& password) override;
  void flush() override;
  void changePassword(const VEXPasswordEncryptor& oldPassword,
                      const VEXPasswordEncryptor& newPassword) override;
  VEXString getStoreName() const override { return isFileBacked() ? path_ : VEXString(); }
  bool isKindOf(const char* name) const override;
  const char* getInstanceName() const override { return "VEXP12DataStoreImpl"; }

  // ---- item builders (also used by the read-only view's loader)
  // The label of a bag: its friendly name, or empty.
  static VEXString labelFromFN(const VEXP12BagAttributes& attributes);
  static bool isLabelEmpty(const VEXP12BagAttributes& attributes);
  // A certificate item (trusted, with its index values).
  static VEXCertItem* createCertItem(const VEXBuffer& certificateDer, const VEXString& label);
  // A key+certificate item of a plain key bag: the key is encrypted under
  // the store's password.
  VEXKeyCertItem* createKeyCertItem(const VEXBuffer& certificateDer, const VEXString& label,
                                    const VEXP12KeyBag& key) const;
  // A key item of an EncryptedPrivateKeyInfo with its public-key index value.
  static VEXKeyItem* createKeyItem(const VEXString& label, const VEXBuffer& encryptedPrivateKeyInfo,
                                   const VEXBuffer& publicKeyIndex);
  static VEXKeyCertReqItem* createKeyCertReqItem(const VEXString& label, const VEXBuffer& requestDer,
                                                 const VEXKeyItem& key);
  // The key of a plain key bag as EncryptedPrivateKeyInfo under the store's
  // password.
  VEXBuffer encryptUnderStorePassword(const VEXBuffer& privateKeyInfo) const;

 private:
  class ItemIterator;
  struct KeyRef {
    unsigned kind;  // VEXP12Image::KEYS or SHROUDED_KEYS
    size_t index;
  };
  struct Pair {
    size_t cert;
    KeyRef key;
  };
  struct Request {
    size_t request;
    bool hasKey;
    KeyRef key;
  };
  // Which bags make which items, worked out from the current bags.
  struct View {
    std::vector<Request> requests;
    std::vector<Pair> pairs;
    std::vector<size_t> certs;
    std::vector<KeyRef> keys;
  };

  VEXP12DataStoreImpl(const VEXP12DataStoreImpl& o, int);
  struct Pending {};
  VEXP12DataStoreImpl(const VEXString& path, const VEXBuffer& password, bool fips, Pending);
  template <class Edit>
  auto edit(Edit&& e) -> decltype(e());
  void write(bool replace);

  View view() const;
  const VEXP12BagAttributes& attributesOf(KeyRef k) const;
  VEXBuffer keyPublicIndex(KeyRef k) const;
  bool belongsTo(size_t cert, KeyRef key) const;
  VEXBuffer epkiOf(KeyRef k) const;
  VEXString pairLabel(const Pair& p) const;
  VEXCertItem* buildCert(size_t cert) const;
  VEXKeyCertItem* buildPair(const Pair& p) const;
  VEXKeyCertReqItem* buildRequest(const Request& r) const;
  VEXKeyItem* buildKey(KeyRef k) const;
  // What is read from a certificate's DER once: its index values and its
  // subject text.
  struct CertFacts {
    VEXStoreItemIndex index;
    std::string subject;
  };
  const CertFacts& factsOf(const VEXBuffer& certificateDer) const;
  size_t entryCount(const View& v, int kind) const;
  VEXString entryLabel(const View& v, int kind, size_t entry) const;
  VEXStoreItem* buildEntry(const View& v, int kind, size_t entry) const;
  std::vector<std::unique_ptr<VEXStoreItem>> allItems(int kind) const;
  std::unique_ptr<VEXStoreItem> nextFrom(Iterator& it, int kind) const;
  template <class T>
  ItemList<T> matching(int kind, int index, const VEXBuffer& value, bool unique) const;
  bool labelInUse(const std::string& label) const;
  void checkNewLabel(const VEXString& label) const;
  void checkLabelChange(const VEXString& label, const std::string& current) const;
  void removeKey(KeyRef k);
  void replaceKeyIfChanged(KeyRef k, const VEXBuffer& epki, const VEXP12BagAttributes& attributes);
  bool insertKeyAndCertificate(const VEXString& label, const VEXBuffer& certificateDer,
                               const VEXBuffer& epki);
  bool updatePair(const VEXString& label, const VEXBuffer& certificateDer, const VEXBuffer& epki);
  bool deletePair(const VEXString& label, const VEXBuffer& certificateDer);

  VEXString path_;
  VEXString* data_ = nullptr;  // not owned
  bool readOnly_ = false;
  bool dirty_ = false;
  bool deferred_ = false;
  bool creating_ = false;  // made by createPending, first version not written yet
  unsigned long commits_ = 0;
  // What the file was when this store last read or wrote it (file stores);
  // declared before image_, which is read from the file with it.
  std::unique_ptr<vexp12file::FileStamp> stamp_;
  VEXP12Image image_;
  // Public-key index values of shrouded keys, by their bytes: finding a
  // key's certificate by its key would otherwise decrypt it at every look.
  mutable std::map<std::string, VEXBuffer> keyIndexCache_;
  // Facts of certificates, by their DER (parsing is the cost of listing).
  mutable std::map<std::string, CertFacts> certCache_;
};
