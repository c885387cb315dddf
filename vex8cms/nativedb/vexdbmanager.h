// Connection to a native key database: what to open (VEXDBConnectInfo) and
// the open database set with its password and header values (VEXDBManager).
#pragma once
#include <memory>

#include "vexdbengine.h"
#include "vexpasswordencryptor.h"
#include "vexstring.h"

class VEXKRYCompositeAlgorithmFactory;

class VEXDBConnectInfo {
 public:
  // Connect types, passed through by the key-management layer as numbers.
  enum ConnectType {
    CONNECT_CREATE = 0,       // create a new database
    CONNECT_OPEN = 1,         // open an existing one
    CONNECT_CREATE_FIPS = 2,  // create in FIPS form
    CONNECT_OPEN_FIPS = 3     // open for FIPS crypto mode
  };
  enum AccessMode { ACCESS_READ_ONLY = 0, ACCESS_READ_WRITE = 1 };
  using AlgorithmFactoryPtr = std::shared_ptr<const VEXKRYCompositeAlgorithmFactory>;

  // A database of files: the key database is baseName + extension, its
  // companions baseName + reqExtension and baseName + crlExtension. The base
  // name is the file name without its extension (directories kept).
  static VEXDBConnectInfo FILE(const VEXString& baseName, const VEXPasswordEncryptor& password,
                               int connectType, int accessMode, AlgorithmFactoryPtr factory,
                               const VEXString& extension, const VEXString& reqExtension,
                               const VEXString& crlExtension, bool fips);

  const VEXString& getKeyDbFileName() const { return kdb_; }
  const VEXString& getReqDbFileName() const { return rdb_; }
  const VEXString& getCrlDbFileName() const { return crl_; }
  const VEXPasswordEncryptor& getPasswordEncryptor() const { return password_; }
  int getConnectType() const { return connectType_; }
  int getAccessMode() const { return accessMode_; }
  bool isFIPS() const { return fips_; }
  const AlgorithmFactoryPtr& getAlgorithmFactory() const { return factory_; }
  VEXDBEngine::Paths getPaths() const { return {kdb_.str(), rdb_.str(), crl_.str()}; }
  // Creation only: the new set stays unfinished (it does not open, and a
  // later creation replaces it once its creator is gone) until the manager's
  // completeCreation(); the creator adds the set's first content in between.
  void setCompletionDeferred(bool deferred) { completionDeferred_ = deferred; }
  bool isCompletionDeferred() const { return completionDeferred_; }

 private:
  VEXDBConnectInfo() = default;
  VEXString kdb_, rdb_, crl_;
  VEXPasswordEncryptor password_;
  int connectType_ = CONNECT_OPEN;
  int accessMode_ = ACCESS_READ_WRITE;
  bool fips_ = false;
  bool completionDeferred_ = false;
  AlgorithmFactoryPtr factory_;
};

class VEXDBManager {
 public:
  // Creates or opens by the connect type; a new manager owned by the caller.
  // Raises the engine's numbers (VEXErr::DB_ALREADY_EXISTS exists,
  // VEXErr::DB_NOT_EXIST missing, VEXErr::DB_INVALID_PASSWORD wrong password,
  // VEXErr::DB_BUSY busy, ...), VEXErr::INVALID_ARGUMENT for an unknown connect
  // type or mode.
  static VEXDBManager* connectDB(const VEXDBConnectInfo& info);
  // A manager over an open engine (shared with every copy).
  explicit VEXDBManager(std::shared_ptr<VEXDBEngine> engine);
  // Copies share the open database.
  VEXDBManager* clone() const { return new VEXDBManager(*this); }

  // Password expiry, seconds since 1970 (0: none), clamped to 32 bits.
  int getPasswordExpiry() const;
  void setPasswordExpiry(int expiry);
  bool isPasswordExpired() const { return engine_->isPasswordExpired(); }
  // 6 for a database made in FIPS form, 1 otherwise.
  unsigned char getFormat() const { return engine_->getFormat(); }
  bool isReadOnly() const { return engine_->isReadOnly(); }
  VEXString getKeyDbFileName() const { return VEXString(engine_->paths().kdb); }
  bool checkPassword(const VEXPasswordEncryptor& password) const;
  // Ends a creation whose completion was deferred (see VEXDBConnectInfo).
  void completeCreation() { engine_->completeCreation(); }
  // The record carrying the default flag, null when none.
  std::unique_ptr<VEXDBRecord> getDefaultKeyRecord() const { return engine_->findDefault(); }
  void changePassword(const VEXPasswordEncryptor& oldPassword, const VEXPasswordEncryptor& newPassword,
                      const VEXDBEngine::Rewriter& rewriter);

  VEXDBEngine& getEngine() const { return *engine_; }
  const std::shared_ptr<VEXDBEngine>& getSharedEngine() const { return engine_; }

 private:
  VEXDBManager(const VEXDBManager&) = default;
  std::shared_ptr<VEXDBEngine> engine_;
};
