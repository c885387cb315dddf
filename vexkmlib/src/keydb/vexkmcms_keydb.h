// Key databases by name and by handle: creation, opening, closing, removal,
// passwords and the stash, companion file names, the keystore type and the
// label test. Internal to the library; the exported forms are in vexkm.h.
#pragma once
#include <cstddef>
#include <ctime>
#include <functional>

#include "vexdatastoreif.h"
#include "vexerrors.h"
#include "vexkm.h"
#include "vexstring.h"

class VEXDBManager;

namespace vexkm {
// The companion's own codes that these functions read.
inline constexpr long kCompanionBusy = VEXErr::DB_BUSY;        // database busy
inline constexpr long kCompanionNoStore = VEXErr::DB_NO_STORE;  // no store could be made
// Passwords longer than this are tried a second time cut to this length.
inline constexpr size_t kPasswordRetryLength = 128;
// Pause before the second attempt on a busy database.
inline constexpr unsigned kBusyRetryMilliseconds = 1000;

// The database kinds of the creation that ask for the FIPS form.
inline constexpr bool isFipsKind(int kind) {
  return kind == VEXKM_DBTYPE_DEFAULT_FIPS || kind == VEXKM_DBTYPE_NATIVE_FIPS ||
         kind == VEXKM_DBTYPE_PKCS12_FIPS;
}

// The password retry of the exports: runs call with the password; when that
// fails (non-zero) and the password is longer than 128 characters, runs it
// once more with a wiped copy of its first 128 characters (another pointer
// than the one given), and that result counts.
int retryWithCutPassword(const char* password, const std::function<int(const char* password)>& call);

// Test hooks: the pause before the busy retry (replaces vex_sleep) and the
// A null sleeper restores the real one.
void setBusySleeperForTesting(void (*sleeper)(unsigned milliseconds));
// Test hook: the clock by which the default CAs are found inside or outside
// their validity (empty: the system clock).
void setTrustCAClockForTesting(std::function<time_t()> now);
}  // namespace vexkm

// ---------------------------------------------------------------- paths
// VEXKM_ERR_NULL_PARAMETER for an empty name, VEXKM_ERR_PARAMETER when no
// absolute path can be made, else 0.
int KMCMS_GetFullPathName(VEXString& fullPath, const VEXString& name);
// The name without its extension (directories kept); VEXKM_ERR_PARAMETER
// for a name that ends in a directory separator.
int KMCMS_GetBaseName(VEXString& base, const VEXString& name);
// The extension with its dot ("" when there is none); VEXKM_ERR_PARAMETER
// as above.
int KMCMS_GetExtensionName(VEXString& extension, const VEXString& name);
// Base name and extension of one name, stopping at the first failure.
int KMCMS_GetNameParts(const VEXString& name, VEXString& base, VEXString& extension);
// Full path, then its base name and extension: the one split of an open or a
// creation, whose parts are passed down from there. Stops at the first
// failure.
int KMCMS_GetPathParts(const char* fileName, VEXString& fullPath, VEXString& base,
                       VEXString& extension);
// 0 when the file exists (access(path, F_OK)).
int KMCMS_Access(const VEXString& path);
// The busy retry of every open and connection of a database file: runs
// attempt, and when the companion reports the database busy (574010) runs it
// once more after a pause of one second (through the test hook when one is
// set). Each VEXException of an attempt is written to the trace; the second
// attempt's failure, and every failure that is not busy, passes out.
void KMCMS_RetryWhenBusy(const std::function<void()>& attempt);

// Removes the key database and the companions its kind has: the ".rdb" and
// ".crl" of a native database and the ".sth" stash; a PKCS#12 file alone.
// Files that do not exist are no error. VEXKM_ERR_NULL_PARAMETER or
// VEXKM_ERR_PARAMETER for a bad name, VEXKM_ERR_DATABASE_DELETE when a file
// that exists could not be removed (after trying every file), else 0.
int KMCMS_RemoveKeyDb(const char* keyDbFileName);
// Removes exactly the files named (used by a failed creation to take back
// what it made); same codes.
int KMCMS_RemoveFiles(const VEXString* paths, size_t count);

// Connects a native key database as a bare manager (read-only with access
// mode 0). Throws vexkm::CodeError with VEXKM_ERR_KEYDB_NOT_EXIST for a
// missing file or with the code of a path failure, VEXException when the
// connection fails (VEXErr::DB_NO_STORE after two busy attempts). Null
// without an algorithm factory.
VEXDBManager* KMCMS_ConnectKeyDbMode(const char* fileName, const VEXBuffer& password, int accessMode);

// ------------------------------------------------------------ creation
int KMCMS_CreateNewKeyDb(const char* fileName, const char* password, int expire, int kind,
                         unsigned char insertDefaultCAs, unsigned char fipsFile,
                         VEXKM_DB_HANDLE* handle);
// What a creator puts into a new database before it is complete.
using KMCMS_FirstContent = std::function<int(VEXDataStore&)>;
// KMCMS_CreateNewKeyDb whose new database also receives what fill adds, as
// part of its first version: a creation cut short (fill failing, a killed
// process) leaves no database that opens with less than all of it.
int KMCMS_CreateNewKeyDbWith(const char* fileName, const char* password, int expire, int kind,
                             unsigned char insertDefaultCAs, unsigned char fipsFile,
                             const KMCMS_FirstContent& fill, VEXKM_DB_HANDLE* handle);
int KMCMS_CreateNewKeyDb_Data(const char* password, unsigned char insertDefaultCAs,
                              VEXKM_DB_HANDLE* handle, int kind);

// ---------------------------------------------------- opening, closing
int KMCMS_OpenKeyDb(const char* fileName, const char* password, unsigned char checkExpiry,
                    const char* mode, VEXKM_DB_HANDLE* handle);
int KMCMS_OpenKeyDb_Data(const unsigned char* data, unsigned int length, const char* password,
                         const char* mode, VEXKM_DB_HANDLE* handle);
// KMCMS_CloseKeyDb is the registry's (vexkmdb.h).

// ----------------------------------------------------------- passwords
int KMCMS_ChangeKeyDbPwd(const char* fileName, const char* oldPassword, const char* newPassword,
                         int expire);
int KMCMS_GetKeyDbPwdExpireTime(const char* fileName, const char* password, int* expireTime);
// Writes the stash (the export has checked the pointers and the file): 0, or
// VEXKM_ERR_FILE_WRITE when no stash was written.
int KMCMS_StashKeyDbPwd(const char* fileName, const char* password, unsigned char flag);
// 0 with *required 1 when the database refuses the empty password (wrong or
// expired), 0 when it opens with it; a database that cannot be read at all
// gives its error code.
int KMCMS_IsPasswordRequiredKeyDb(const char* fileName, unsigned char* required);

// ------------------------------------------------- type and label test
int KMCMS_GetKeystoreType(VEXKM_DB_HANDLE handle);
int KMCMS_GetKeystoreTypeFromDataStore(const VEXDataStore* store);
// 1 when a certificate, key+certificate or request item carries the label.
int KMCMS_IsKeyLabelUsed(const VEXDataStore* store, const char* label);

// ------------------------------------------------------ default CAs
// Inserts default CA set 1 or 2 into the store; VEXKM_ERR_PARAMETER for
// another set.
int KMCMS_InsertDefaultTrustCACert(VEXDataStore& store, int setNumber);
int KMCMS_StoreCATrust(VEXKM_DB_HANDLE handle, int setNumber);

// ---------------------------------------------------------- label lists
int KMCMS_GetLabelListDataStore(const VEXDataStore* store, VEXKM_LabelList** list);
int KMCMS_GetReqLabelListDataStore(const VEXDataStore* store, VEXKM_LabelList** list);
int KMCMS_GetKeyDbLabelList(VEXKM_DB_HANDLE handle, VEXKM_LabelList** list);
int KMCMS_GetReqKeyDbLabelList(VEXKM_DB_HANDLE handle, VEXKM_LabelList** list);
