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
  // Writes the stash through a temporary file (0600, fsync, rename); after
  // it the temporary files that killed writers left are removed. Raises
  // 571002 for a password over 128 characters, 574031 when the key database
  // is missing, 574017 when it is not ours, 574009 when the file cannot be
  // written.
  static void write(const std::string& kdbPath, const VEXBuffer& password);
  // The stashed password (sensitive). Raises 574031 when there is no stash,
  // 574019 when it is damaged or belongs to another database, 574008 when it
  // cannot be read.
  static VEXBuffer read(const std::string& kdbPath);
  // True when a stash of this database is present and readable.
  static bool isReadable(const std::string& kdbPath);
  // True when a file is present under the stash name.
  static bool exists(const std::string& kdbPath);
};
