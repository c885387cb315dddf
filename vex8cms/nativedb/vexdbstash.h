// The password stash of a native key database (".sth" beside it): lets a
// server open its database without asking for the password.
//
// A stash is by nature a recoverable password: anyone who can read both the
// stash and the key database can recover the password. The file therefore
// never holds the password in the clear (it is sealed with AES-256-GCM under a
// key derived from the database's own random stash salt, so a stash is bound
// to one database and a copy of the stash alone reveals nothing), it is
// written with mode 0600, and its protection is the file system's.
#pragma once
#include <string>

#include "vexbuffer.h"

struct VEXDBStash {
  static constexpr size_t kMaxPasswordLength = 128;

  // The stash name: the key database name with its extension replaced by
  // ".sth" (appended when it has none).
  static std::string fileName(const std::string& kdbPath);
  // Prefix of the writer's temporary files: the stash name and ".", followed
  // by six random characters (see vextempfile.h).
  static std::string tempPrefix(const std::string& kdbPath) { return fileName(kdbPath) + "."; }
  // Writes the stash through a temporary file (0600, fsync, rename), only for
  // the password that opens the database; after it the temporary files that
  // killed writers left are removed. Raises VEXErr::INVALID_ARGUMENT for a
  // password over 128 characters, VEXErr::DB_INVALID_PASSWORD for a password
  // that does not open it, VEXErr::DB_NOT_EXIST when the key database is
  // missing, VEXErr::DB_INVALID_FILE_TYPE when it is not ours, VEXErr::DB_WRITE
  // when the file cannot be written; an existing stash then stays as it was.
  static void write(const std::string& kdbPath, const VEXBuffer& password);
  // The stashed password (sensitive). Raises VEXErr::DB_NOT_EXIST when there is
  // no stash, VEXErr::DB_CORRUPT when it is damaged or belongs to another
  // database, VEXErr::DB_READ when it cannot be read.
  static VEXBuffer read(const std::string& kdbPath);
  // True when a stash of this database is present and readable.
  static bool isReadable(const std::string& kdbPath);
  // True when a file is present under the stash name.
  static bool exists(const std::string& kdbPath);
};
