// Opening PKCS#12 key databases through the companion's store utilities: a
// PKCS#12 file (an opener for VEXUtilityDataStore::openDataStore) and a key
// database held in memory as the PKCS#12 bytes of a VEXString
// (openDataStoreString).
//
// The store handed out is the implementation wrapped by the registered
// wrapper (the key-management layer registers its locked store); without one
// it is the implementation itself.
#pragma once
#include <memory>
#include <string>

#include "vexdatastoreif.h"
#include "vexdbmanager.h"
#include "vexp12datastoreimpl.h"
#include "vexpasswordencryptor.h"
#include "vexstring.h"
#include "vexutility.h"

namespace VEXUtility {
// A store over the PKCS#12 bytes of an in-memory key database (see
// VEXUtilityP12::openDataStoreString); null when data holds bytes that are
// not a PKCS#12 PFX.
VEXDataStore* openDataStoreString(const VEXPasswordEncryptor& password, VEXString& data, bool readOnly,
                                  bool fips);
}  // namespace VEXUtility

struct VEXUtilityP12 {
  using Wrapper = VEXDataStore* (*)(std::unique_ptr<VEXP12DataStoreImpl>& impl);
  // The hook of the library above: PKCS#12 stores are handed out through
  // wrapper from now on, and openFile becomes one of the openers of
  // VEXUtilityDataStore::openDataStore. Installing again changes nothing.
  static void install(Wrapper wrapper);
  // The implementation as the store to hand out (taken from impl; on a
  // failure impl still owns it).
  static VEXDataStore* wrap(std::unique_ptr<VEXP12DataStoreImpl>& impl);

  // A store over the PKCS#12 bytes in data (owned by the caller; it must
  // outlive the store, which writes every committed version back into it). An
  // empty string gives an empty store; a writable one writes its first version
  // at once. Raises VEXErr::DB_INVALID_FILE_TYPE for bytes that are no PKCS#12,
  // VEXErr::DB_INVALID_PASSWORD for a wrong password, VEXErr::INVALID_ARGUMENT
  // for a writable store without a password.
  static VEXDataStore* openDataStoreString(const VEXPasswordEncryptor& password, VEXString& data,
                                           bool readOnly, bool fips);

  // Opener for VEXUtilityDataStore::openDataStore: the PKCS#12 file at path,
  // null when the file is no PKCS#12 PFX (so that other openers may try).
  static VEXDataStore* openFile(const VEXPasswordEncryptor& password, const VEXString& path,
                                bool readOnly, bool fips);
  // Creates (connect type 0 or 2) or opens the PKCS#12 file that the connect
  // information names (its base name and extension); FIPS form for connect
  // type 2 or the FIPS flag.
  static std::unique_ptr<VEXP12DataStoreImpl> implFor(const VEXDBConnectInfo& info);
  // Prefix of the temporary files the writer of the PKCS#12 file at path
  // makes beside it ("<path>.tmp." and six random characters).
  static std::string tempPrefix(const std::string& path);
};
