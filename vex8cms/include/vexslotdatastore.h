// A PKCS#11 token used as a key store.
//
// The store holds one session on the token's slot for its whole life (and the
// login, when it was given a PIN). Certificates are token objects of class
// CKO_CERTIFICATE (label, id, DER value); private keys are CKO_PRIVATE_KEY
// objects that are only ever named by handle and used for signing on the
// token: their key material never leaves it. A certificate and a private key
// belong together when their CKA_ID values are equal.
//
// Every operation is serialised on the store's own mutex (a PKCS#11 session
// runs one operation at a time). A store opened read-only refuses every write
// with a VEXDBException (574009).
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "vexbuffer.h"
#include "vexmutex.h"
#include "vexpkcs11.h"
#include "vexpkcs11attach.h"
#include "vexstring.h"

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

class VEXSlotDataStore {
 public:
  // Opens a session on the slot (the slot manager is copied, the caller keeps
  // its own). With a PIN (a sensitive buffer) the normal user is logged in at
  // once; a wrong PIN throws VEXPKCS11Exception 577014. Without a PIN the
  // store sees the token's public objects until loginWithPassword.
  VEXSlotDataStore(const VEXBuffer* pin, const VEXSlotManager& slot, bool readOnly = false);
  virtual ~VEXSlotDataStore();
  VEXSlotDataStore(const VEXSlotDataStore&) = delete;
  VEXSlotDataStore& operator=(const VEXSlotDataStore&) = delete;

  virtual const char* getInstanceName() const { return "VEXSlotDataStore"; }
  virtual bool isKindOf(const char* name) const;

  bool isReadOnly() const { return readOnly_; }
  bool isLoggedIn() const;
  unsigned long getSlotId() const { return slot_->getSlotId(); }
  VEXString getModuleName() const { return slot_->getModuleName(); }
  VEXString getTokenLabel() const { return slot_->getTokenLabel(); }

  // Logs in with the PIN (a wrong one throws 577014).
  void loginWithPassword(const VEXBuffer& pin);
  // Changes the token's user PIN; the store must be logged in or the token
  // must allow the change from a public session. Read-only stores refuse.
  void changePassword(const VEXBuffer& oldPin, const VEXBuffer& newPin);

  // The provider description of the token's own algorithm factory.
  void setAttachInfo(const VEXPKCS11AttachInfo& info);
  const VEXPKCS11AttachInfo* getAttachInfo() const { return attach_.get(); }

  // --- contents
  std::vector<VEXTokenCertificate> listCertificates();
  std::vector<VEXTokenPrivateKey> listPrivateKeys();
  // Every private key with its certificate (by CKA_ID).
  std::vector<VEXTokenKeyPair> listKeyPairs();
  // The labels of all certificates and private keys, each label once, in the
  // order certificates first, then keys without a certificate label.
  std::vector<VEXString> listLabels();
  std::optional<VEXTokenCertificate> findCertificateByLabel(const VEXString& label);
  std::optional<VEXTokenCertificate> findCertificateById(const VEXBuffer& id);
  std::optional<VEXTokenPrivateKey> findPrivateKeyByLabel(const VEXString& label);
  std::optional<VEXTokenPrivateKey> findPrivateKeyById(const VEXBuffer& id);

  // Stores a DER X.509 certificate as a token object and returns its handle.
  // The DER must decode as a certificate (else 571002); a certificate label
  // already on the token is refused (577009).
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
  // the token is refused (577009).
  VEXTokenPrivateKey generateRsaKeyPair(const VEXString& label, const VEXBuffer& id,
                                        unsigned long modulusBits);
  // curve: a NIST name ("P-256", "P-384", "P-521") or an OpenSSL curve name.
  VEXTokenPrivateKey generateEcKeyPair(const VEXString& label, const VEXBuffer& id,
                                       const char* curve);

  // --- signing with a key that stays on the token
  // The DER SubjectPublicKeyInfo of a private key: from the public-key object
  // with its CKA_ID, else from the RSA key's public attributes, else from its
  // certificate. Throws 577016 when none of them is there.
  VEXBuffer getPublicKeyInfo(const VEXTokenPrivateKey& key);
  // Signs data: the digest is computed here, the signature on the token.
  // RSA keys give a PKCS#1 v1.5 signature over the DigestInfo; EC keys give a
  // DER ECDSA-Sig-Value. Both verify as the usual signatures with that digest.
  VEXBuffer sign(const VEXTokenPrivateKey& key, VEXTokenDigest digest, const void* data,
                 size_t len);
  // The same over a digest computed by the caller (its length must match).
  VEXBuffer signDigest(const VEXTokenPrivateKey& key, VEXTokenDigest digest, const void* hash,
                       size_t hashLen);

 private:
  void requireWritable(int line) const;
  VEXTokenCertificate readCertificate(unsigned long handle);
  VEXTokenPrivateKey readPrivateKey(unsigned long handle);

  std::unique_ptr<VEXSlotManager> slot_;
  bool readOnly_;
  mutable VEXMutex mutex_;
  std::unique_ptr<VEXPKCS11Session> session_;
  std::unique_ptr<VEXPKCS11AttachInfo> attach_;
};
