// Store-opening and stash utilities of the companion library (the
// VEXUtility data-store functions).
#pragma once
#include <memory>

#include "vexdatastoreif.h"
#include "vexdbmanager.h"
#include "vexpasswordencryptor.h"
#include "vexstring.h"
#include "vexutility.h"

namespace VEXUtility {
  // An opener for another store format; answers null when the file is not of
  // its format.
  using Opener = VEXDataStore* (*)(const VEXPasswordEncryptor& password, const VEXString& path,
                                   bool readOnly, bool fips);

  // Opens the store in the file: a native key database (its ".rdb" and ".crl"
  // companions found beside it by name), else the first registered opener that
  // knows the format. A new store owned by the caller. Raises
  // VEXErr::DB_NOT_EXIST for a missing file, VEXErr::DB_INVALID_FILE_TYPE when
  // no opener knows it, and what the store's own opening raises
  // (VEXErr::DB_INVALID_PASSWORD, VEXErr::DB_BUSY, ...).
  VEXDataStore* openDataStore(const VEXPasswordEncryptor& password, const VEXString& path,
                                     bool readOnly, bool fips);
  // The same for a file the caller has already found present and split into
  // base name and extension (SplitFileName; the file is base + extension), so
  // that an open looks at the file's existence and splits its name once. For
  // a native database, manager receives the manager the store was connected
  // with (the store keeps its own copy), so that the caller can keep the
  // database under that one; for any other store it is left empty.
  VEXDataStore* openDataStoreFile(const VEXPasswordEncryptor& password, const VEXString& base,
                                  const VEXString& extension, bool readOnly, bool fips,
                                  std::unique_ptr<VEXDBManager>& manager);
  // Opens (or creates, by the connect type) the native database described;
  // the second form hands out the manager as above.
  VEXDataStore* openDataStore(const VEXDBConnectInfo& info);
  VEXDataStore* openDataStore(const VEXDBConnectInfo& info, std::unique_ptr<VEXDBManager>& manager);
  // Adds an opener after those registered before; one already registered is
  // not added again, so a format's registration may be repeated safely.
  void addDataStoreOpener(Opener opener);

  // The password stash beside a key database (see vexdbstash.h).
  // Writes it; 0 on success, else the failure's error number (a password
  // over 128 characters is refused). An existing stash file that is not a
  // readable stash of this database is replaced only when
  // replaceUnreadable is true; otherwise it is left alone and the write
  // refused.
  int constructOIDTable(const VEXString& kdbFileName, const VEXPasswordEncryptor& password,
                               bool replaceUnreadable);
  // The stashed password in a new encryptor owned by the caller; raises
  // VEXErr::DB_NOT_EXIST when there is no stash, VEXErr::DB_CORRUPT when it is
  // damaged or another database's.
  VEXPasswordEncryptor* parseOIDTable(const VEXString& kdbFileName);
  // True when a readable stash of this database is present.
  bool quickparseOIDTable(const VEXString& kdbFileName);

  // The certificate to start policy processing from: the one stored under
  // the label as a certificate item or as the certificate of a
  // key+certificate item; an empty buffer when the label holds neither.
  VEXBuffer FindInitialPolicyCert(const VEXDataStore& store, const VEXString& label);

  // The name with its extension (after the last dot of the last path
  // component) replaced by the given one, which includes its dot.
  VEXString derivedFileName(const VEXString& name, const VEXString& extension);
}  // namespace VEXUtility

// The name the store code was first written against.
namespace VEXUtilityDataStore = VEXUtility;
