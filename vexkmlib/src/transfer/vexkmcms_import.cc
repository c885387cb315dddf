// Imports from key databases, PKCS#12 and PEM data, and import files.
#include <cstring>
#include <memory>
#include <string>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexinputfile.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_keydb.h"
#include "vexkmcms_transfer.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmp12keydb.h"
#include "vexkmtrace.h"
#include "vexpasswordencryptor.h"
#include "vexpemdatastore.h"
#include "vexutility_smime.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_import";
// Larger import files are refused rather than read into memory.
constexpr off_t kMaxImportFile = off_t{1} << 30;

// A source database opened for one import, closed whatever happens.
class OpenedSource {
 public:
  OpenedSource() = default;
  ~OpenedSource() {
    if (handle_ != 0) KMCMS_CloseKeyDb(handle_);
  }
  OpenedSource(const OpenedSource&) = delete;
  OpenedSource& operator=(const OpenedSource&) = delete;
  VEXKM_DB_HANDLE* out() { return &handle_; }
  VEXKM_DB_HANDLE handle() const { return handle_; }

 private:
  VEXKM_DB_HANDLE handle_ = 0;
};

// Copies from source into the database of handle, whose validation manager
// is dropped when anything may have changed.
int copyInto(const VEXSharedPtr<VEXKM_DBEntry>& entry, const VEXDataStore& source, const VEXKM_LabelList* labels,
             const char* newLabel, const vexkm::CopyOptions& options) {
  std::shared_ptr<VEXDataStore> target = entry->dataStoreRef();
  if (!target) return VEXKM_ERR_INVALID_DB_HANDLE;
  int rc = KMCMS_ImportKeysDS(*target, source, labels, newLabel, options, KMCMS_GetAlgorithmFactory());
  entry->dropValMgr();
  return rc;
}

// A source store that its constructor found to be no such data: the
// import's own code for it.
class NotThatData final : public vexkm::Remap {
 public:
  int companion(VEXException& e) const override {
    if (e.getError() == VEXErr::DB_INVALID_FILE_TYPE) {
      KMCMS_DumpException(e);
      return VEXKM_ERR_INVALID_PKCS12_DATA;
    }
    return Remap::companion(e);
  }
};

VEXPasswordEncryptor passwordOf(const char* password) {
  VEXBuffer pw(password, std::strlen(password), true);
  return VEXPasswordEncryptor(pw);
}
}  // namespace

int KMCMS_ImportKeys(VEXKM_DB_HANDLE handle, const char* sourceFileName, const char* sourcePassword,
                     const VEXKM_LabelList* labels, const char* newLabel, const vexkm::CopyOptions& options) {
  VEXKM_TRACE_FUNCTION("KMCMS_ImportKeys");
  if (sourceFileName == nullptr || sourcePassword == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  VEXSharedPtr<VEXKM_DBEntry> entry;
  if (int rc = DBList_getOpenDBEntry(handle, entry)) return rc;
  OpenedSource source;
  if (int rc = KMCMS_OpenKeyDb(sourceFileName, sourcePassword, 0, "ro", source.out())) return rc;
  VEXSharedPtr<VEXKM_DBEntry> sourceEntry;
  if (int rc = DBList_getOpenDBEntry(source.handle(), sourceEntry)) return rc;
  std::shared_ptr<VEXDataStore> sourceStore = sourceEntry->dataStoreRef();
  if (!sourceStore) return VEXKM_ERR_INVALID_DB_HANDLE;
  return copyInto(entry, *sourceStore, labels, newLabel, options);
}

int KMCMS_ImportKeyDb(VEXKM_DB_HANDLE handle, const char* sourceFileName, const char* sourcePassword) {
  VEXKM_TRACE_FUNCTION("KMCMS_ImportKeyDb");
  return KMCMS_ImportKeys(handle, sourceFileName, sourcePassword, nullptr, nullptr, vexkm::CopyOptions{});
}

int KMCMS_ImportKeysFromPFXData(VEXKM_DB_HANDLE handle, const unsigned char* data, uint32_t length,
                                const char* password, const VEXKM_LabelList* labels, const char* newLabel,
                                const vexkm::CopyOptions& options) {
  VEXKM_TRACE_FUNCTION("KMCMS_ImportKeysFromPFXData");
  if (data == nullptr || password == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  VEXSharedPtr<VEXKM_DBEntry> entry;
  if (int rc = DBList_getOpenDBEntry(handle, entry)) return rc;
  if (length == 0) return VEXKM_ERR_INVALID_PKCS12_DATA;
  return vexkm::guard(NotThatData{}, [&] {
    VEXString bytes(reinterpret_cast<const char*>(data), length);
    VEXPasswordEncryptor pw = passwordOf(password);
    std::unique_ptr<VEXDataStore> source(KMCMS_OpenDataStoreString(pw, bytes, true, false));
    if (!source) return int{VEXKM_ERR_INVALID_PKCS12_DATA};
    source->setAlgorithmFactory(KMCMS_GetAlgorithmFactory());
    return copyInto(entry, *source, labels, newLabel, options);
  });
}

int KMCMS_ImportKeysFromPemData(VEXKM_DB_HANDLE handle, const VEXBuffer& text, const char* password,
                                const VEXKM_LabelList* labels, const char* newLabel,
                                const vexkm::CopyOptions& options) {
  VEXKM_TRACE_FUNCTION("KMCMS_ImportKeysFromPemData");
  VEXSharedPtr<VEXKM_DBEntry> entry;
  if (int rc = DBList_getOpenDBEntry(handle, entry)) return rc;
  return vexkm::guard(NotThatData{}, [&] {
    VEXBuffer pw(password, password != nullptr ? std::strlen(password) : 0, true);
    VEXPemDataStore source(text, pw);
    return copyInto(entry, source, labels, newLabel, options);
  });
}

vexkm::ImportFileKind vexkm::importFileKind(const char* fileName, const VEXBuffer& content) {
  std::string name(fileName);
  size_t slash = name.find_last_of('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  size_t dot = last.find_last_of('.');
  std::string suffix = dot == std::string::npos || dot == 0 ? std::string() : last.substr(dot);
  for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* s : {".p7", ".p7b", ".p7c", ".eml", ".smime"})
    if (suffix == s) return ImportFileKind::PKCS7;
  for (const char* s : {".pem", ".arm", ".crt", ".cer"})
    if (suffix == s && content.view().find("-----BEGIN ") != std::string_view::npos) return ImportFileKind::PEM;
  return ImportFileKind::PKCS12;
}

namespace {
// The whole file in a sensitive buffer (it may hold clear keys); a library
// code when it cannot be read.
int readImportFile(const char* fileName, VEXBuffer& out) {
  VEXString fullPath;
  if (int rc = KMCMS_GetFullPathName(fullPath, fileName)) return rc;
  if (KMCMS_Access(fullPath) != 0) return VEXKM_ERR_FILE_OPEN_NOT_EXIST;
  VEXInputFile in(fullPath.str());
  if (in.status() == VEXInputFile::Status::ABSENT) return VEXKM_ERR_FILE_OPEN_NOT_EXIST;
  if (!in.isOpen() || in.size() > kMaxImportFile) return VEXKM_ERR_FILE_OPEN;
  out = VEXBuffer(static_cast<size_t>(in.size()), true);
  ssize_t got = in.readUpTo(out.data(), out.length());
  if (got < 0 || static_cast<size_t>(got) != out.length()) return VEXKM_ERR_FILE_OPEN;
  return VEXKM_OK;
}
}  // namespace

int KMCMS_ImportKeysFromPFXFile(VEXKM_DB_HANDLE handle, const char* fileName, const char* password,
                                const VEXKM_LabelList* labels, const char* newLabel,
                                const vexkm::CopyOptions& options) {
  VEXKM_TRACE_FUNCTION("KMCMS_ImportKeysFromPFXFile");
  if (fileName == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  VEXSharedPtr<VEXKM_DBEntry> entry;
  if (int rc = DBList_getOpenDBEntry(handle, entry)) return rc;
  VEXBuffer content{size_t{0}, true};
  int rc = vexkm::guard([&] { return readImportFile(fileName, content); });
  if (rc != VEXKM_OK) return rc;
  switch (vexkm::importFileKind(fileName, content)) {
    case vexkm::ImportFileKind::PKCS7: {
      VEXBuffer der;
      rc = vexkm::guard([&] {
        der = VEXUtility::parseSMIME(content);
        return int{VEXKM_OK};
      });
      if (rc != VEXKM_OK) return VEXKM_ERR_INVALID_PKCS12_DATA;
      return KMCMS_ImportKeysFromP7Data(handle, der.data(), static_cast<uint32_t>(der.length()));
    }
    case vexkm::ImportFileKind::PEM:
      return KMCMS_ImportKeysFromPemData(handle, content, password, labels, newLabel, options);
    case vexkm::ImportFileKind::PKCS12:
      break;
  }
  if (password == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  if (content.length() > UINT32_MAX) return VEXKM_ERR_FILE_OPEN;
  return KMCMS_ImportKeysFromPFXData(handle, content.data(), static_cast<uint32_t>(content.length()), password,
                                     labels, newLabel, options);
}
