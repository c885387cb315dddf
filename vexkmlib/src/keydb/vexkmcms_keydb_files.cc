// Names of a key database's files: full path, base name and extension of the
// name a caller gives, the companion names, the removal of a whole database
// and the connection of a native database as a bare manager.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "vexdbengine.h"
#include "vexdbmanager.h"
#include "vexdbstash.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexinputfile.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_keydb.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexoxapasswordencryptor.h"
#include "vextempfile.h"
#include "vexutility.h"
#include "vexutility_p12.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_keydb_files";

void (*g_sleeper)(unsigned) = nullptr;

bool endsInSeparator(const std::string& s) { return !s.empty() && s.back() == '/'; }

bool isPkcs12Name(const VEXString& path) {
  VEXString ext;
  if (KMCMS_GetExtensionName(ext, path) != 0) return false;
  return ext == ".p12" || ext == ".pfx";
}
// Does the name stand for a native database set? A file in our native
// format is one whatever its name; a ".p12"/".pfx" name or a file that starts
// like DER (a PKCS#12 PFX is a SEQUENCE) is not; anything else (a missing,
// unreadable or damaged key database, or no regular file at all) is taken as
// native, so its companions go with it.
bool isNativeSet(const VEXString& path) {
  if (KMCMS_Access(path) == 0 && VEXDBEngine::isNativeDatabaseFile(path.str())) return true;
  if (isPkcs12Name(path)) return false;
  VEXInputFile in(path.str());
  unsigned char first = 0;
  return in.readUpTo(&first, 1) != 1 || first != 0x30;
}

// A writer killed in a commit leaves SQLite's journals beside the files (and
// a super-journal beside the key database); they are part of the set and go
// with it, or a later database of the name would have them played back.
int removeSetJournals(const VEXString& kdb, const VEXString& rdb, const VEXString& crl) {
  std::vector<VEXString> names;
  for (const std::string& j : VEXDBEngine::journalFiles({kdb.str(), rdb.str(), crl.str()}))
    names.emplace_back(j);
  return KMCMS_RemoveFiles(names.data(), names.size());
}

// The temporary files that writers killed in mid-write left beside the
// database: the PKCS#12 writer's "<file>.tmp.XXXXXX" and, for a native set,
// the stash writer's "<stash>.XXXXXX". Only unlocked regular files of exactly
// that pattern go (vextempfile.h); a writer still at work keeps its file.
void removeLeftoverTemps(const VEXString& fullPath, bool native) {
  vextempfile::removeLeftovers(VEXUtilityP12::tempPrefix(fullPath.str()));
  if (native) vextempfile::removeLeftovers(VEXDBStash::tempPrefix(fullPath.str()));
}
}  // namespace

void vexkm::setBusySleeperForTesting(void (*sleeper)(unsigned)) { g_sleeper = sleeper; }

namespace {
void busyPause() {
  if (g_sleeper != nullptr) {
    g_sleeper(vexkm::kBusyRetryMilliseconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(vexkm::kBusyRetryMilliseconds));
}

// The companion's exceptions of an attempt go to the trace as they pass.
void tracedAttempt(const std::function<void()>& attempt) {
  try {
    attempt();
  } catch (VEXException& e) {
    KMCMS_DumpException(e);
    throw;
  }
}
}  // namespace

void KMCMS_RetryWhenBusy(const std::function<void()>& attempt) {
  try {
    tracedAttempt(attempt);
    return;
  } catch (VEXException& e) {
    if (e.getError() != vexkm::kCompanionBusy) throw;
  }
  // Another process is writing the database; its commit is short, so one
  // more try after a pause is worth it, and a second busy report is final.
  busyPause();
  tracedAttempt(attempt);
}

int KMCMS_GetFullPathName(VEXString& fullPath, const VEXString& name) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetFullPathName()");
  if (name.empty()) return VEXKM_ERR_NULL_PARAMETER;
  if (std::memchr(name.data(), '\0', name.length()) != nullptr || endsInSeparator(name.str()))
    return VEXKM_ERR_PARAMETER;
  std::string path = name.str();
  if (path.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return VEXKM_ERR_PARAMETER;
    std::string dir(cwd);
    if (dir.empty() || dir.back() != '/') dir += '/';
    path = dir + path;
  }
  fullPath = VEXString(path);
  return VEXKM_OK;
}

// Both take the companion's one split of a name, the split its store opener
// and its derived names use too, so that base + extension is the name.
int KMCMS_GetBaseName(VEXString& base, const VEXString& name) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetBaseName()");
  VEXString extension;
  return VEXUtility::SplitFileName(name, base, extension) == 0 ? int{VEXKM_OK} : int{VEXKM_ERR_PARAMETER};
}

int KMCMS_GetExtensionName(VEXString& extension, const VEXString& name) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetExtensionName()");
  VEXString base;
  return VEXUtility::SplitFileName(name, base, extension) == 0 ? int{VEXKM_OK} : int{VEXKM_ERR_PARAMETER};
}

int KMCMS_GetNameParts(const VEXString& name, VEXString& base, VEXString& extension) {
  int r = KMCMS_GetBaseName(base, name);
  if (r == 0) r = KMCMS_GetExtensionName(extension, name);
  return r;
}

int KMCMS_GetPathParts(const char* fileName, VEXString& fullPath, VEXString& base,
                       VEXString& extension) {
  int r = KMCMS_GetFullPathName(fullPath, VEXString(fileName));
  if (r == 0) r = KMCMS_GetNameParts(fullPath, base, extension);
  return r;
}

int KMCMS_Access(const VEXString& path) {
  if (path.empty()) return -1;
  return ::access(path.c_str(), F_OK) == 0 ? 0 : -1;
}

int KMCMS_RemoveFiles(const VEXString* paths, size_t count) {
  int rc = VEXKM_OK;
  for (size_t i = 0; i < count; ++i) {
    const VEXString& p = paths[i];
    if (p.empty() || KMCMS_Access(p) != 0) continue;
    if (::unlink(p.c_str()) < 0) {
      if (vexkm::traceOn(vexkm::kLevelInfo))
        KMTrace_InfoText(kSrc, __LINE__, "remove(" + p.str() + ") error");
      rc = VEXKM_ERR_DATABASE_DELETE;
    }
  }
  return rc;
}

int KMCMS_RemoveKeyDb(const char* keyDbFileName) {
  VEXString fullPath;
  int rc = KMCMS_GetFullPathName(fullPath, VEXString(keyDbFileName));
  if (rc != 0) return rc;
  VEXString files[4] = {fullPath};
  size_t count = 1;
  // A native database has the request and CRL companions and may have a
  // stash; a PKCS#12 file is the whole database. A file that is there tells
  // its kind by its content, a missing one by its extension.
  static const char* const companions[] = {".rdb", ".crl", ".sth"};
  bool native = isNativeSet(fullPath);
  size_t companionCount = native ? 3 : 0;
  for (size_t i = 0; i < companionCount; ++i) {
    VEXString derived;
    int d = VEXUtility::GetDerivedFileName(derived, fullPath, VEXString(companions[i]));
    if (d != 0) {
      rc = d;
      continue;
    }
    files[count++] = derived;
  }
  int removed = KMCMS_RemoveFiles(files, count);
  if (native && count >= 3) {
    int journals = removeSetJournals(files[0], files[1], files[2]);
    if (removed == 0) removed = journals;
  }
  removeLeftoverTemps(fullPath, native);
  return removed != 0 ? removed : rc;
}

VEXDBManager* KMCMS_ConnectKeyDbMode(const char* fileName, const VEXBuffer& password, int accessMode) {
  VEXKM_TRACE_FUNCTION("KMCMS_ConnectKeyDbMode()");
  VEXOXAPasswordEncryptor encryptor;
  encryptor.stepUp();
  encryptor.setPassword(VEXFastBuffer(password.data(), password.length(), true), false);
  VEXString name(fileName);
  if (KMCMS_Access(name) != 0) throw vexkm::CodeError(VEXKM_ERR_KEYDB_NOT_EXIST);
  // The name as given, not its full path: the connection finds the files the
  // way the caller named them.
  VEXString base, extension;
  int rc = KMCMS_GetNameParts(name, base, extension);
  if (rc != 0) throw vexkm::CodeError(rc);
  auto factory = KMCMS_GetAlgorithmFactory();
  if (!factory) return nullptr;
  long code = VEXErr::DB_NO_STORE;
  try {
    VEXDBManager* manager = nullptr;
    KMCMS_RetryWhenBusy([&] {
      VEXDBConnectInfo info = VEXDBConnectInfo::FILE(base, encryptor, VEXDBConnectInfo::CONNECT_OPEN,
                                                     accessMode, factory, extension, ".rdb", ".crl", false);
      manager = VEXDBManager::connectDB(info);
    });
    return manager;
  } catch (VEXException& e) {
    // Still busy after the retry: no manager could be had.
    code = e.getError() == vexkm::kCompanionBusy ? vexkm::kCompanionNoStore : e.getError();
  } catch (const std::bad_alloc&) {
    code = VEXErr::APPEND_FAILED;
  } catch (...) {
    code = VEXErr::VALIDATION_UNKNOWN;
  }
  throw VEXException("vexkmlib/src/vexkmcms", 11526, code, "");
}
