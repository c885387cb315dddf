// The engine's VFS: the system's default VFS with one change, so that every
// file SQLite creates beside a key database is owner read/write only.
//
// SQLite gives a rollback journal (and a WAL and its -shm) the mode of its
// database file, which the engine creates 0600. A super-journal, the file
// naming the journals of a commit over several files, gets SQLite's default
// permissions instead (0644 less the umask: 0644 under umask 000), and so
// would any other file it creates by name. Such files are claimed here first,
// exclusively and 0600 whatever the umask, and SQLite then opens the claimed
// file. Changing the umask around a commit is no mend: it is process-wide.
// Unnamed temporary files never arise: the engine keeps its temporary store
// in memory.
#include "vexdbvfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {
constexpr const char* kName = "vexdb";

sqlite3_vfs g_vfs;
sqlite3_vfs* g_base = nullptr;

// Journals and WAL files take their database's mode from SQLite itself.
bool takesDatabaseMode(int flags) {
  return (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) != 0;
}

int openOwnerOnly(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  bool claimed = false;
  if (name != nullptr && (flags & SQLITE_OPEN_CREATE) != 0 && !takesDatabaseMode(flags)) {
    int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The umask may have taken bits away, never added any; 0600 exactly.
      int chmodRc = ::fchmod(fd, 0600);
      ::close(fd);
      if (chmodRc != 0) {
        ::unlink(name);
        return SQLITE_CANTOPEN;
      }
      claimed = true;
      // The file is ours now; SQLite opens it rather than making its own.
      flags &= ~SQLITE_OPEN_EXCLUSIVE;
    } else if (errno != EEXIST || (flags & SQLITE_OPEN_EXCLUSIVE) != 0) {
      return SQLITE_CANTOPEN;
    }
  }
  int rc = g_base->xOpen(g_base, name, file, flags, outFlags);
  if (rc != SQLITE_OK && claimed) ::unlink(name);
  return rc;
}
}  // namespace

const char* vexdbvfs::name() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_base = sqlite3_vfs_find(nullptr);
    if (g_base == nullptr) return;
    // Everything but xOpen stays the base VFS's, which reads only its own
    // fields (copied here) from the VFS it is called with.
    g_vfs = *g_base;
    g_vfs.zName = kName;
    g_vfs.pNext = nullptr;
    g_vfs.xOpen = openOwnerOnly;
    if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK) g_base = nullptr;
  });
  // Without it, SQLite's default VFS (the engine still works, the modes of
  // SQLite's own files are then SQLite's).
  return g_base != nullptr ? kName : nullptr;
}
