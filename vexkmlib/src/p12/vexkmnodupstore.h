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

#include "vexforwardingdatastore.h"
#include "vexkmp12loader.h"
#include "vexpasswordencryptor.h"
#include "vexsharedptr.h"

class VEXP12DataStoreImpl;

class VEXDataStore_nodupCerts : public VEXForwardingDataStore {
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

  // Certificates and key+certificate pairs come from the item lists: walks,
  // and look-ups by label (the other indexes ask the wrapped store).
  Iterator* createCertIterator() const override;
  Iterator* createKeyCertIterator() const override;
  VEXCertItem* getNextCertItem(Iterator& it) const override;
  VEXKeyCertItem* getNextKeyCertItem(Iterator& it) const override;
  using VEXForwardingDataStore::getItem;
  VEXCertItem* getItem(CertUniqueIndex index, const VEXBuffer& value) const override;
  VEXKeyCertItem* getItem(KeyCertUniqueIndex index, const VEXBuffer& value) const override;

  // Always 0, without asking the wrapped store.
  unsigned long getChangeCount() const override { return 0; }

  // True exactly for "VEXP12DataStore" (what the view stands for).
  bool isKindOf(const char* name) const override;
  const char* getInstanceName() const override { return "VEXDataStore_nodupCerts"; }

  const VEXSharedPtr<VEXDataStore>& wrapped() const { return wrapped_; }
  // The PKCS#12 implementation behind the wrapped store (protection scheme,
  // parsed contents).
  const VEXP12DataStoreImpl& impl() const { return *impl_; }
  const VEXP12ItemLists& lists() const { return *lists_; }

 private:
  VEXDataStore_nodupCerts(const VEXDataStore_nodupCerts& o);
  // Everything else, and the algorithm factory in use (this view's own
  // while the wrapped store has none), is the wrapped store's. 571016 when
  // the pointer is empty.
  VEXDataStore& target() const override { return *wrapped_; }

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
