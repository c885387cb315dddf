// The PKCS#12 store implementation: a VEXP12Image bound to where its bytes
// live - a file, or a VEXString for key databases held in memory - that
// writes the new version back whenever an edit changed something.
//
// This class does the work of a PKCS#12 key database at the level of bags and
// bytes; the VEXDataStore face (items, iterators, indexes) is put on top of it.
// It takes no lock: the locked store that wraps it serialises every call.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "vexbuffer.h"
#include "vexp12bags.h"
#include "vexp12image.h"
#include "vexstring.h"

class VEXP12DataStoreImpl {
 public:
  // Over a file. create: make a new, empty PKCS#12 file (574030 when the file
  // exists); otherwise open the file (574031 when it does not exist, and the
  // codes of VEXP12Codec::decode). fips: write approved algorithms only.
  // An empty password is refused (571002) when the file is to be written.
  VEXP12DataStoreImpl(const VEXString& path, const VEXBuffer& password, bool readOnly, bool create,
                      bool fips = false);
  // Over bytes in memory. readData: the string holds PKCS#12 bytes to open
  // (an empty string opens as an empty store). Otherwise, or when the string
  // is empty, the store starts empty. Every commit replaces the string's
  // content with the current version; a writable store that starts empty
  // writes its first version at once. The string must outlive the store.
  VEXP12DataStoreImpl(VEXString& data, const VEXBuffer& password, bool readData, bool fips = false,
                      bool readOnly = false);

  VEXP12DataStoreImpl(const VEXP12DataStoreImpl&) = delete;
  VEXP12DataStoreImpl& operator=(const VEXP12DataStoreImpl&) = delete;
  ~VEXP12DataStoreImpl();

  // A store of its own with a copy of the contents, bound to the same file or
  // string (whichever of the two commits last wins there).
  std::unique_ptr<VEXP12DataStoreImpl> clone() const;

  bool isReadOnly() const { return readOnly_; }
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
  // every edit with 574007.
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

 private:
  VEXP12DataStoreImpl(const VEXP12DataStoreImpl& o, int);
  template <class Edit>
  auto edit(Edit&& e) -> decltype(e());
  void write(bool replace);

  VEXString path_;
  VEXString* data_ = nullptr;  // not owned
  bool readOnly_ = false;
  bool dirty_ = false;
  VEXP12Image image_;
};
