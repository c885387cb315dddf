#include "vexutility_p12.h"

#include <atomic>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexp12codec.h"
#include "vexp12file.h"
#include "vexutility_datastore.h"

namespace {
std::atomic<VEXUtilityP12::Wrapper>& wrapper() {
  static std::atomic<VEXUtilityP12::Wrapper> w{nullptr};
  return w;
}
}  // namespace

void VEXUtilityP12::install(Wrapper w) {
  wrapper().store(w);
  VEXUtilityDataStore::addDataStoreOpener(&VEXUtilityP12::openFile);
}

VEXDataStore* VEXUtilityP12::wrap(std::unique_ptr<VEXP12DataStoreImpl>& impl) {
  if (Wrapper w = wrapper().load()) return w(impl);
  return impl.release();
}

VEXDataStore* VEXUtilityP12::openDataStoreString(const VEXPasswordEncryptor& password, VEXString& data,
                                                 bool readOnly, bool fips) {
  VEXBuffer pw = password.getPassword();
  auto impl = std::make_unique<VEXP12DataStoreImpl>(data, pw, !data.empty(), fips, readOnly);
  return wrap(impl);
}

VEXDataStore* VEXUtilityP12::openFile(const VEXPasswordEncryptor& password, const VEXString& path,
                                      bool readOnly, bool fips) {
  {
    VEXBuffer bytes = vexp12file::readFile(path.str());
    if (!VEXP12Codec::isPfx(bytes.data(), bytes.length())) return nullptr;
  }
  VEXBuffer pw = password.getPassword();
  auto impl = std::make_unique<VEXP12DataStoreImpl>(path, pw, readOnly, false, fips);
  return wrap(impl);
}

std::unique_ptr<VEXP12DataStoreImpl> VEXUtilityP12::implFor(const VEXDBConnectInfo& info) {
  const int type = info.getConnectType();
  const bool create = type == VEXDBConnectInfo::CONNECT_CREATE || type == VEXDBConnectInfo::CONNECT_CREATE_FIPS;
  const bool fips = info.isFIPS() || type == VEXDBConnectInfo::CONNECT_CREATE_FIPS;
  const bool readOnly = !create && info.getAccessMode() == VEXDBConnectInfo::ACCESS_READ_ONLY;
  VEXBuffer pw = info.getPasswordEncryptor().getPassword();
  return std::make_unique<VEXP12DataStoreImpl>(info.getKeyDbFileName(), pw, readOnly, create, fips);
}

std::string VEXUtilityP12::tempPrefix(const std::string& path) { return path + vexp12file::kTempSuffix; }

VEXDataStore* VEXUtility::openDataStoreString(const VEXPasswordEncryptor& password, VEXString& data,
                                              bool readOnly, bool fips) {
  if (!data.empty() && !VEXP12Codec::isPfx(reinterpret_cast<const uint8_t*>(data.data()), data.length()))
    return nullptr;
  return VEXUtilityP12::openDataStoreString(password, data, readOnly, fips);
}
