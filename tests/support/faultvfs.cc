/*
 * Puts a VFS named "faultvfs" in front of SQLite's default one. The registered VFS is a copy of
 * the base with its xOpen replaced, so each opened file is a small header with forwarding methods,
 * followed by the base's own file object. Writes, truncates and syncs first ask a countdown that
 * all open files share; the other methods go straight to the base. A test calls install() before
 * it opens a database, failAt(n) just before the operations under test, and fired() afterwards to
 * learn whether the fault was reached.
 */
#include "faultvfs.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace faultvfs {
namespace {
sqlite3_vfs g_vfs;
sqlite3_vfs* g_base = nullptr;
// Zero means faults are off. It is atomic because SQLite may call the file methods from several
// threads.
std::atomic<int> g_countdown{0};
std::atomic<int> g_fired{0};

// Our file: the header SQLite sees, then the base VFS's file.
struct File {
  // Must stay the first member: SQLite passes a pointer to this header, and realOf casts that same
  // address back to File.
  sqlite3_file header;
  // Points into the same allocation, just past this struct; xOpen sets it.
  sqlite3_file* real;
};

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

// Counts one operation and tells whether it is the one to fail. After failAt(3) the calls see 3, 2
// and 1: the first two return false, the third returns true and leaves 0, so a single fault fires
// until the next arming.
bool faultNow() {
  int c = g_countdown.load();
  while (c > 0) {
    // A failed exchange reloads c, so the loop goes on with the current count. Two threads
    // therefore cannot both take the step from 1 to 0.
    if (g_countdown.compare_exchange_weak(c, c - 1)) {
      if (c == 1) {
        ++g_fired;
        return true;
      }
      return false;
    }
  }
  return false;
}

int xClose(sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); }
int xRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return realOf(f)->pMethods->xRead(realOf(f), b, n, o); }
int xWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  // The error is returned before forwarding, so a failed write leaves the real file untouched, not
  // partly written.
  if (faultNow()) return SQLITE_IOERR_WRITE;
  return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  if (faultNow()) return SQLITE_IOERR_TRUNCATE;
  return realOf(f)->pMethods->xTruncate(realOf(f), size);
}
int xSync(sqlite3_file* f, int flags) {
  if (faultNow()) return SQLITE_IOERR_FSYNC;
  return realOf(f)->pMethods->xSync(realOf(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* s) { return realOf(f)->pMethods->xFileSize(realOf(f), s); }
int xLock(sqlite3_file* f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); }
int xUnlock(sqlite3_file* f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); }
int xCheckReservedLock(sqlite3_file* f, int* r) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), r); }
int xFileControl(sqlite3_file* f, int op, void* a) { return realOf(f)->pMethods->xFileControl(realOf(f), op, a); }
int xSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
int xShmMap(sqlite3_file* f, int i, int sz, int ext, void volatile** p) {
  return realOf(f)->pMethods->xShmMap(realOf(f), i, sz, ext, p);
}
int xShmLock(sqlite3_file* f, int o, int n, int fl) { return realOf(f)->pMethods->xShmLock(realOf(f), o, n, fl); }
void xShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int xShmUnmap(sqlite3_file* f, int d) { return realOf(f)->pMethods->xShmUnmap(realOf(f), d); }
int xFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return realOf(f)->pMethods->xFetch(realOf(f), o, n, p); }
int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return realOf(f)->pMethods->xUnfetch(realOf(f), o, p); }

// The methods for a real file of io-methods version v (WAL and memory-map
// members only where the real file has them).
const sqlite3_io_methods* methodsFor(int v) {
  // Indexed by version, so entry 0 stays unused. The tables are static because open files keep
  // pointers to them.
  static sqlite3_io_methods m[4];
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 1; i <= 3; ++i) {
      m[i] = sqlite3_io_methods{i,        xClose,      xRead,      xWrite,     xTruncate,
                                xSync,    xFileSize,   xLock,      xUnlock,    xCheckReservedLock,
                                xFileControl, xSectorSize, xDeviceCharacteristics,
                                i >= 2 ? xShmMap : nullptr, i >= 2 ? xShmLock : nullptr,
                                i >= 2 ? xShmBarrier : nullptr, i >= 2 ? xShmUnmap : nullptr,
                                i >= 3 ? xFetch : nullptr, i >= 3 ? xUnfetch : nullptr};
    }
  });
  // Clamps to the versions built above: 0 gives table 1, and 4 gives table 3.
  return &m[v < 1 ? 1 : (v > 3 ? 3 : v)];
}

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  File* file = reinterpret_cast<File*>(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  // Cleared so that an open which fails early is seen below as having no methods. SQLite calls
  // xClose after a failed xOpen when pMethods is set, so the header must be null exactly when the
  // real file's is.
  file->real->pMethods = nullptr;
  int rc = g_base->xOpen(g_base, name, file->real, flags, outFlags);
  file->header.pMethods = file->real->pMethods != nullptr ? methodsFor(file->real->pMethods->iVersion) : nullptr;
  return rc;
}
}  // namespace

bool install() {
  static bool ok = [] {
    g_base = sqlite3_vfs_find(nullptr);
    if (g_base == nullptr) return false;
    // The copy keeps the base's pAppData and its path functions, so deleting or probing a file is
    // neither counted nor failed.
    g_vfs = *g_base;
    g_vfs.zName = "faultvfs";
    g_vfs.pNext = nullptr;
    // SQLite allocates this many bytes for each file, so it has to cover both our header and the
    // base's file object behind it.
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_base->szOsFile;
    g_vfs.xOpen = xOpen;
    // The 1 makes this VFS the default. The outcome is kept in the static, so later calls repeat
    // it, a failure included, without registering again.
    return sqlite3_vfs_register(&g_vfs, 1) == SQLITE_OK;
  }();
  return ok;
}

void failAt(int n) {
  // Reset before the countdown is armed, so a fault that fires at once on another thread is not
  // wiped from the count.
  g_fired = 0;
  g_countdown = n;
}

int fired() { return g_fired.load(); }

}  // namespace faultvfs
