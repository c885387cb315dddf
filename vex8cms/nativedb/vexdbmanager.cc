/*
 * Turns a connect description into an open engine and wraps it in a manager. FILE fills in the
 * paths and options, connectDB picks creation or opening from them, and the manager's other
 * methods pass their work to the engine it shares with its copies.
 */
#include "vexdbmanager.h"

#include <climits>

#include "vexerrors.h"
#include "vexexception.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexdbmanager";
}

VEXDBConnectInfo VEXDBConnectInfo::FILE(const VEXString& baseName, const VEXPasswordEncryptor& password,
                                        int connectType, int accessMode, AlgorithmFactoryPtr factory,
                                        const VEXString& extension, const VEXString& reqExtension,
                                        const VEXString& crlExtension, bool fips) {
  VEXDBConnectInfo info;
  info.kdb_ = baseName + extension;
  // An empty extension means no such companion, so its path stays empty instead of becoming the
  // bare base name. With "keys", ".kdb", ".rdb" and "", the paths are "keys.kdb", "keys.rdb" and
  // "".
  info.rdb_ = reqExtension.empty() ? VEXString() : baseName + reqExtension;
  info.crl_ = crlExtension.empty() ? VEXString() : baseName + crlExtension;
  info.password_ = password;
  info.connectType_ = connectType;
  info.accessMode_ = accessMode;
  info.factory_ = std::move(factory);
  info.fips_ = fips;
  return info;
}

VEXDBManager::VEXDBManager(std::shared_ptr<VEXDBEngine> engine) : engine_(std::move(engine)) {
  // The other methods use engine_ without a null check, so a null engine is refused here.
  if (!engine_) throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "no database");
}

VEXDBManager* VEXDBManager::connectDB(const VEXDBConnectInfo& info) {
  // Checked before the switch because creation never looks at the mode, and the open branch would
  // take an unknown value for read-write.
  if (info.getAccessMode() != VEXDBConnectInfo::ACCESS_READ_ONLY &&
      info.getAccessMode() != VEXDBConnectInfo::ACCESS_READ_WRITE)
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "unknown access mode");
  VEXBuffer password = info.getPasswordEncryptor().getPassword();
  std::unique_ptr<VEXDBEngine> engine;
  switch (info.getConnectType()) {
    case VEXDBConnectInfo::CONNECT_CREATE:
    case VEXDBConnectInfo::CONNECT_CREATE_FIPS: {
      VEXDBEngine::CreateOptions options;
      // Either the flag or the connect type is enough to select the FIPS format.
      bool fips = info.isFIPS() || info.getConnectType() == VEXDBConnectInfo::CONNECT_CREATE_FIPS;
      options.format = fips ? VEXDBEngine::kFormatFIPS : VEXDBEngine::kFormatStandard;
      options.completeLater = info.isCompletionDeferred();
      engine = VEXDBEngine::create(info.getPaths(), password, options);
      break;
    }
    case VEXDBConnectInfo::CONNECT_OPEN:
    case VEXDBConnectInfo::CONNECT_OPEN_FIPS:
      engine = VEXDBEngine::open(info.getPaths(), password,
                                 info.getAccessMode() == VEXDBConnectInfo::ACCESS_READ_ONLY
                                     ? VEXDBEngine::Access::READ_ONLY
                                     : VEXDBEngine::Access::READ_WRITE);
      break;
    default:
      throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "unknown connect type");
  }
  return new VEXDBManager(std::shared_ptr<VEXDBEngine>(std::move(engine)));
}

int VEXDBManager::getPasswordExpiry() const {
  int64_t v = engine_->getExpiry();
  // A plain cast could wrap: 3000000000 would come out negative, whereas here it becomes
  // 2147483647.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Zero means no expiry, so a negative value such as -5 is stored as 0.
void VEXDBManager::setPasswordExpiry(int expiry) { engine_->setExpiry(expiry > 0 ? expiry : 0); }

bool VEXDBManager::checkPassword(const VEXPasswordEncryptor& password) const {
  return engine_->checkPassword(password.getPassword());
}

void VEXDBManager::changePassword(const VEXPasswordEncryptor& oldPassword,
                                  const VEXPasswordEncryptor& newPassword,
                                  const VEXDBEngine::Rewriter& rewriter) {
  engine_->changePassword(oldPassword.getPassword(), newPassword.getPassword(), rewriter);
}
