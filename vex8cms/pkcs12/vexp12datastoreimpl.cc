/*
 * Keeps a PKCS#12 image in memory and writes it whole to a file or a caller's string. An edit runs
 * as a lambda inside edit(), which changes the image and leads to commitCurrentVersion(), unless
 * commits are deferred. That function decides whether a write is due, and write() encodes the
 * image and stores the bytes. The flags for dirty, deferred, read-only and pending creation are
 * shared by these steps, and a pending store reaches the disk only through finishCreate().
 */
#include "vexp12datastoreimpl.h"

#include <sys/stat.h>

#include <memory>
#include <utility>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexp12datastoreimpl_edit.h"
#include "vexp12file.h"

namespace {
constexpr const char* kSrc = "./vex8cms/src/vexp12datastoreimpl";

// The caller passes its own line so that the exception points to the refused operation, not to
// this helper.
void refuseEmptyPassword(const VEXBuffer& password, int line) {
  if (password.empty())
    throw VEXException(kSrc, line, VEXErr::INVALID_ARGUMENT,
                       "a PKCS#12 store is not written under an empty password");
}

// Fills the stamp as a side effect of reading, so that later commits can tell whether the file is
// still the one decoded here.
VEXP12Image openFile(const VEXString& path, const VEXBuffer& password, bool fips,
                     vexp12file::FileStamp& stamp) {
  VEXBuffer bytes = vexp12file::readFile(path.str(), &stamp);
  return VEXP12Image::decode(bytes.data(), bytes.length(), password, fips);
}
}  // namespace

// Creating overrides readOnly: with both true the store is writable, since it has to write its
// first version.
VEXP12DataStoreImpl::VEXP12DataStoreImpl(const VEXString& path, const VEXBuffer& password,
                                         bool readOnly, bool create, bool fips)
    : path_(path),
      readOnly_(readOnly && !create),
      stamp_(std::make_unique<vexp12file::FileStamp>()),
      image_(create ? VEXP12Image(password, fips) : openFile(path, password, fips, *stamp_)) {
  if (path.empty()) throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "no file name");
  if (create) {
    refuseEmptyPassword(password, __LINE__);
    // Calls write() directly because dirty_ is still false and a commit would return without
    // writing; false also forbids replacing an existing file.
    write(false);
  }
}

// Starts dirty, so hasUncommittedChanges() is true even before the first edit, while creating_
// holds back ordinary commits.
VEXP12DataStoreImpl::VEXP12DataStoreImpl(const VEXString& path, const VEXBuffer& password, bool fips,
                                         Pending)
    : path_(path),
      dirty_(true),
      creating_(true),
      stamp_(std::make_unique<vexp12file::FileStamp>()),
      image_(password, fips) {
  if (path.empty()) throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "no file name");
  refuseEmptyPassword(password, __LINE__);
  // Said at once, before the creator fills the store; what keeps a file that
  // appears meanwhile safe is the link() of the first write.
  struct stat st {};
  // lstat() does not follow links, so a symbolic link whose target is missing still counts as a
  // taken name.
  if (::lstat(path.c_str(), &st) == 0)
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_ALREADY_EXISTS, "file " + path.str() + " exists");
}

std::unique_ptr<VEXP12DataStoreImpl> VEXP12DataStoreImpl::createPending(const VEXString& path,
                                                                         const VEXBuffer& password,
                                                                         bool fips) {
  return std::unique_ptr<VEXP12DataStoreImpl>(new VEXP12DataStoreImpl(path, password, fips, Pending{}));
}

void VEXP12DataStoreImpl::finishCreate() {
  if (!creating_) return;
  // Both flags are cleared only after the write returns, so a throw leaves the store pending and
  // finishCreate() can be called again.
  write(false);
  creating_ = false;
  dirty_ = false;
}

VEXP12DataStoreImpl::VEXP12DataStoreImpl(VEXString& data, const VEXBuffer& password, bool readData,
                                         bool fips, bool readOnly)
    : data_(&data),
      readOnly_(readOnly),
      image_(readData && !data.empty()
                 ? VEXP12Image::decode(reinterpret_cast<const uint8_t*>(data.data()), data.length(),
                                       password, fips)
                 : VEXP12Image(password, fips)) {
  // A read-only store that starts empty leaves the string untouched, so its password is not
  // checked here.
  if (!readOnly_ && (!readData || data.empty())) {
    refuseEmptyPassword(password, __LINE__);
    // Without this the commit below would see a clean store and write nothing.
    dirty_ = true;
    commitCurrentVersion();
  }
}

// The unused int tells this constructor from the deleted copy constructor. The stamp is copied by
// value, so each store follows the file on its own; the commit count restarts at 0 and the caches
// start empty.
VEXP12DataStoreImpl::VEXP12DataStoreImpl(const VEXP12DataStoreImpl& o, int)
    : VEXDataStore(o),
      path_(o.path_),
      data_(o.data_),
      readOnly_(o.readOnly_),
      dirty_(o.dirty_),
      deferred_(o.deferred_),
      creating_(o.creating_),
      stamp_(o.stamp_ ? std::make_unique<vexp12file::FileStamp>(*o.stamp_) : nullptr),
      image_(o.image_) {}

VEXP12DataStoreImpl::~VEXP12DataStoreImpl() = default;

VEXP12DataStoreImpl* VEXP12DataStoreImpl::clone() const { return new VEXP12DataStoreImpl(*this, 0); }

void VEXP12DataStoreImpl::addCertificate(const VEXBuffer& der, const VEXP12BagAttributes& a) {
  // edit() hands back the lambda's result; the 0 merely gives it a value where the image call has
  // none to report.
  edit([&] {
    image_.addCertificate(der, a);
    return 0;
  });
}

void VEXP12DataStoreImpl::addEncryptedKey(const VEXBuffer& epki, const VEXBuffer* keyPassword,
                                          const VEXP12BagAttributes& a) {
  edit([&] {
    image_.addEncryptedKey(epki, keyPassword, a);
    return 0;
  });
}

void VEXP12DataStoreImpl::addPrivateKey(const VEXBuffer& pki, const VEXP12BagAttributes& a) {
  edit([&] {
    image_.addPrivateKey(pki, a);
    return 0;
  });
}

void VEXP12DataStoreImpl::addRequest(const VEXBuffer& request, const VEXBuffer& epki,
                                     const VEXBuffer* keyPassword, const VEXP12BagAttributes& a) {
  edit([&] {
    image_.addRequest(request, epki, keyPassword, a);
    return 0;
  });
}

size_t VEXP12DataStoreImpl::removeByName(const std::string& name, unsigned kinds) {
  return edit([&] { return image_.removeByName(name, kinds); });
}

size_t VEXP12DataStoreImpl::rename(const std::string& oldName, const std::string& newName,
                                   unsigned kinds) {
  return edit([&] { return image_.rename(oldName, newName, kinds); });
}

void VEXP12DataStoreImpl::changePassword(const VEXBuffer& oldPassword,
                                         const VEXBuffer& newPassword) {
  edit([&] {
    image_.changePassword(oldPassword, newPassword);
    return 0;
  });
}

// Returns silently for a clean, read-only or pending store. dirty_ is cleared last, so a failed
// write can be retried.
void VEXP12DataStoreImpl::commitCurrentVersion() {
  if (!dirty_ || readOnly_ || creating_) return;
  write(true);
  dirty_ = false;
}

void VEXP12DataStoreImpl::setDeferredCommit(bool deferred) {
  // Set before the commit, so deferral has ended even if that commit throws.
  deferred_ = deferred;
  if (!deferred_) commitCurrentVersion();
}

void VEXP12DataStoreImpl::flush() { commitCurrentVersion(); }

void VEXP12DataStoreImpl::editTogether(const std::function<void()>& edits) {
  // The edits run deferred inside one edit frame: the frame's copy of the
  // image from before the first of them is what a failure restores.
  const bool wasDeferred = deferred_;
  // Covers the path where edits() throws; a caller's own deferral is put back as it was.
  struct Restore {
    bool& flag;
    bool value;
    ~Restore() { flag = value; }
  } restore{deferred_, wasDeferred};
  edit([&] {
    deferred_ = true;
    edits();
    // Must happen inside the lambda, because the enclosing edit() commits after it returns and
    // would otherwise still see deferral. Three inserts on an undeferred store thus cause one
    // write, not three.
    deferred_ = wasDeferred;
    return 0;
  });
}

VEXBuffer VEXP12DataStoreImpl::currentVersion() {
  refuseEmptyPassword(image_.password(), __LINE__);
  return image_.encode();
}

// Encoding finishes before the target is touched, so a failure there leaves the old bytes in
// place. The replace flag matters to files only; a string is always overwritten.
void VEXP12DataStoreImpl::write(bool replace) {
  refuseEmptyPassword(image_.password(), __LINE__);
  VEXBuffer bytes = image_.encode();
  if (data_ != nullptr) {
    data_->str().assign(reinterpret_cast<const char*>(bytes.data()), bytes.length());
  } else {
    vexp12file::writeFileAtomically(path_.str(), bytes.data(), bytes.length(), replace, stamp_.get());
  }
  // Reached only after a successful write, so getChangeCount() counts stored versions, not edits:
  // five deferred edits and one flush add 1.
  ++commits_;
}
