// A PKCS#11 token used as a key store.
//
// The store holds one session on the token's slot for its whole life (and the
// login, when it was given a PIN); its clones share that session and login.
// Certificates are token objects of class CKO_CERTIFICATE (label, id, DER
// value); private keys are CKO_PRIVATE_KEY objects that are only ever named by
// handle and used for signing on the token: their key material never leaves
// it. A certificate and a private key belong together when their CKA_ID values
// are equal.
//
// Every operation is serialised on the session's mutex (a PKCS#11 session
// runs one operation at a time). A store opened read-only refuses every write
// with a VEXDBException (VEXErr::DB_WRITE).
//
// As a VEXDataStore the token shows three item kinds: certificates without a
// private key (VEXCertItem), private keys paired with their certificate
// (VEXKeyCertItem) and private keys without one (VEXKeyItem). Key items carry
// the key's token object handle, never key bytes. Look-ups go by label
// (certificates also by issuer and serial number, and by subject);
// certificates can be inserted, and every kind deleted. A token holds no CRLs and no certificate requests: their iterators
// are empty and their label look-ups find nothing. The other operations raise
// VEXErr::UNSUPPORTED_OPTION.
#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "vexbuffer.h"
#include "vexdatastoreif.h"
#include "vexkryattachinfo.h"
#include "vexkrykey.h"
#include "vexmutex.h"
#include "vexpkcs11.h"
#include "vexstring.h"

class VEXKRYAlgorithmImpl;

struct VEXTokenCertificate {
  unsigned long handle = 0;
  VEXString label;
  VEXBuffer id;
  VEXBuffer der;
};

struct VEXTokenPrivateKey {
  unsigned long handle = 0;
  VEXString label;
  VEXBuffer id;
  unsigned long keyType = 0;  // CKK_RSA, CKK_EC, ...
  bool canSign = false;
};

// A private key and the certificate with the same CKA_ID, if there is one.
struct VEXTokenKeyPair {
  VEXTokenPrivateKey key;
  std::optional<VEXTokenCertificate> certificate;
};

// Digests the store signs with.
enum class VEXTokenDigest { SHA1, SHA224, SHA256, SHA384, SHA512 };

// One session on a token's slot with the mutex that serialises it: what a
// store, its clones and the token keys they hand out share. The session (and
// its login) ends with the last of them.
class VEXSlotSession {
 public:
  explicit VEXSlotSession(std::unique_ptr<VEXPKCS11Session> session)
      : session_(std::move(session)) {}
  VEXSlotSession(const VEXSlotSession&) = delete;
  VEXSlotSession& operator=(const VEXSlotSession&) = delete;

  VEXPKCS11Session& session() const { return *session_; }
  VEXMutex& mutex() const { return mutex_; }

  // Signs a digest computed by the caller (its length must match) with the
  // token key: RSA keys give a PKCS#1 v1.5 signature over the DigestInfo, EC
  // keys a DER ECDSA-Sig-Value.
  VEXBuffer signDigest(const VEXTokenPrivateKey& key, VEXTokenDigest digest, const void* hash,
                       size_t hashLen) const;
  // The same over data; the digest is computed here.
  VEXBuffer sign(const VEXTokenPrivateKey& key, VEXTokenDigest digest, const void* data,
                 size_t len) const;

 private:
  std::unique_ptr<VEXPKCS11Session> session_;
  mutable VEXMutex mutex_;
};

class VEXSlotDataStore : public VEXDataStore {
 public:
  // Opens a session on the slot (the slot manager is copied, the caller keeps
  // its own). With a PIN (a sensitive buffer) the normal user is logged in at
  // once; a wrong PIN throws VEXPKCS11Exception VEXErr::PKCS11_PIN_INCORRECT.
  // Without a PIN the store sees the token's public objects until
  // loginWithPassword.
  VEXSlotDataStore(const VEXBuffer* pin, const VEXSlotManager& slot, bool readOnly = false);
  ~VEXSlotDataStore() override;
  VEXSlotDataStore& operator=(const VEXSlotDataStore&) = delete;

  // A second store over the same session and login (and the same algorithm
  // factory and provider description), owned by the caller.
  VEXSlotDataStore* clone() const override;
  const char* getInstanceName() const override { return "VEXSlotDataStore"; }
  bool isKindOf(const char* name) const override;

  bool isReadOnly() const override { return readOnly_; }
  bool isLoggedIn() const;
  unsigned long getSlotId() const { return slot_->getSlotId(); }
  VEXString getModuleName() const { return slot_->getModuleName(); }
  VEXString getTokenLabel() const { return slot_->getTokenLabel(); }
  // How many hold the session: this store, its clones and their token keys.
  long getSessionShareCount() const { return shared_.use_count(); }

  // Logs in with the PIN (a wrong one throws VEXErr::PKCS11_PIN_INCORRECT).
  void loginWithPassword(const VEXBuffer& pin);
  // Changes the token's user PIN; the store must be logged in or the token
  // must allow the change from a public session. Read-only stores refuse.
  void changePassword(const VEXBuffer& oldPin, const VEXBuffer& newPin);

  // The provider description of the token's own algorithm factory.
  void setAttachInfo(const VEXKRYAttachInfo::PKCS11& info);
  const VEXKRYAttachInfo::PKCS11* getAttachInfo() const { return attach_.get(); }
  // The implementation that signs with this token's keys on the token, for
  // the token's own algorithm factory. It serves signing and verification
  // with the keys of the token the descriptor names, nothing else.
  std::shared_ptr<VEXKRYAlgorithmImpl> createAlgorithmImpl(
      const VEXKRYAttachInfo::PKCS11& info) const;

  // --- contents
  std::vector<VEXTokenCertificate> listCertificates() const;
  std::vector<VEXTokenPrivateKey> listPrivateKeys() const;
  // Every private key with its certificate (by CKA_ID).
  std::vector<VEXTokenKeyPair> listKeyPairs() const;
  // The labels of all certificates and private keys, each label once, in the
  // order certificates first, then keys without a certificate label.
  std::vector<VEXString> listLabels() const;
  std::optional<VEXTokenCertificate> findCertificateByLabel(const VEXString& label) const;
  std::optional<VEXTokenCertificate> findCertificateById(const VEXBuffer& id) const;
  std::optional<VEXTokenPrivateKey> findPrivateKeyByLabel(const VEXString& label) const;
  std::optional<VEXTokenPrivateKey> findPrivateKeyById(const VEXBuffer& id) const;
  // The private key with the object handle; VEXErr::PKCS11_OBJECT_NOT_FOUND
  // when the token has no private key by that handle.
  VEXTokenPrivateKey getPrivateKey(unsigned long handle) const;

  // Stores a DER X.509 certificate as a token object and returns its handle.
  // The DER must decode as a certificate (else VEXErr::INVALID_ARGUMENT); a
  // certificate label already on the token is refused
  // (VEXErr::PKCS11_DUPLICATE_LABEL).
  unsigned long insertCertificate(const VEXString& label, const VEXBuffer& id,
                                  const VEXBuffer& der);
  // Removes one object by handle.
  void deleteObject(unsigned long handle);
  // Removes every certificate, private and public key carrying the label;
  // returns how many objects went.
  size_t deleteByLabel(const VEXString& label);

  // --- key pairs made on the token
  // The private key is sensitive and never extractable; the public key is a
  // token object with the same label and id. A private-key label already on
  // the token is refused (VEXErr::PKCS11_DUPLICATE_LABEL).
  VEXTokenPrivateKey generateRsaKeyPair(const VEXString& label, const VEXBuffer& id,
                                        unsigned long modulusBits);
  // curve: a NIST name ("P-256", "P-384", "P-521") or an OpenSSL curve name.
  VEXTokenPrivateKey generateEcKeyPair(const VEXString& label, const VEXBuffer& id,
                                       const char* curve);

  // --- signing with a key that stays on the token
  // The DER SubjectPublicKeyInfo of a private key: from the public-key object
  // with its CKA_ID, else from the RSA key's public attributes, else from its
  // certificate. Throws VEXErr::PKCS11_OBJECT_NOT_FOUND when none of them is
  // there.
  VEXBuffer getPublicKeyInfo(const VEXTokenPrivateKey& key) const;
  // Signs data: the digest is computed here, the signature on the token.
  // RSA keys give a PKCS#1 v1.5 signature over the DigestInfo; EC keys give a
  // DER ECDSA-Sig-Value. Both verify as the usual signatures with that digest.
  VEXBuffer sign(const VEXTokenPrivateKey& key, VEXTokenDigest digest, const void* data,
                 size_t len) const;
  // The same over a digest computed by the caller (its length must match).
  VEXBuffer signDigest(const VEXTokenPrivateKey& key, VEXTokenDigest digest, const void* hash,
                       size_t hashLen) const;
  // The private key as a key of the crypto layer, for the token's algorithm
  // factory: it names the token object and keeps the session alive. From a key
  // item: its token key handle (VEXErr::INVALID_ARGUMENT for an item without
  // one).
  VEXKRYKey getTokenKey(const VEXTokenPrivateKey& key) const;
  VEXKRYKey getTokenKey(const VEXKeyItem& item) const;

  // --- the data-store interface
  using VEXDataStore::changePassword;
  using VEXDataStore::deleteItem;
  using VEXDataStore::getItem;
  using VEXDataStore::getItems;
  using VEXDataStore::insertItem;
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
  ItemList<VEXCertItem> getItems(CertMultipleIndex index, const VEXBuffer& value) const override;
  ItemList<VEXKeyCertItem> getItems(KeyCertMultipleIndex index,
                                    const VEXBuffer& value) const override;

  // A certificate whose public key is that of a private key on the token is
  // stored with the key's CKA_ID, so that it pairs with the key. The label must
  // be free: VEXErr::DB_DUPLICATE_LABEL when a certificate, or a private key
  // other than the one it pairs with, carries it.
  bool insertItem(const VEXCertItem& item) override;
  // Found by record id (the object handle), else by label; false when the
  // token holds no such item. Deleting a key also removes the public-key
  // objects with its CKA_ID; deleting a key+certificate item removes both.
  bool deleteItem(const VEXCertItem& item) override;
  bool deleteItem(const VEXKeyCertItem& item) override;
  bool deleteItem(const VEXKeyItem& item) override;

  unsigned long getChangeCount() const override { return changes_.load(); }
  // Logs in with the password as the PIN (a wrong one throws
  // VEXErr::PKCS11_PIN_INCORRECT).
  void setPasswordEncryptor(const VEXPasswordEncryptor& password) override;
  void changePassword(const VEXPasswordEncryptor& oldPassword,
                      const VEXPasswordEncryptor& newPassword) override;

 private:
  class ItemIterator;
  enum class ItemKind { Crl, Cert, KeyCert, KeyCertReq, Key };
  // The token's contents split into the three kinds of items.
  struct Contents {
    std::vector<VEXTokenCertificate> loneCertificates;
    std::vector<VEXTokenKeyPair> pairs;  // each with its certificate
    std::vector<VEXTokenPrivateKey> loneKeys;
  };

  VEXSlotDataStore(const VEXSlotDataStore& o);
  VEXPKCS11Session& session() const { return shared_->session(); }
  VEXMutex& mutex() const { return shared_->mutex(); }
  void requireWritable(int line) const;
  VEXTokenCertificate readCertificate(unsigned long handle) const;
  VEXTokenPrivateKey readPrivateKey(unsigned long handle) const;
  Contents contents() const;
  Iterator* makeIterator(ItemKind kind) const;
  ItemIterator& iteratorOf(Iterator& it, ItemKind kind) const;
  void destroyKeyObjects(const VEXTokenPrivateKey& key);

  std::unique_ptr<VEXSlotManager> slot_;
  bool readOnly_;
  std::shared_ptr<VEXSlotSession> shared_;
  std::unique_ptr<VEXKRYAttachInfo::PKCS11> attach_;
  std::atomic<unsigned long> changes_{0};
};
