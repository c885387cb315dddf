/*
 * Turns the settings of an LDAP server into the URL to connect to, and the text form of some of
 * those settings into numbers. The constructor replaces out-of-range times with defaults and
 * stores the extra text unread; parseOptions is static and touches no object, so its results have
 * to be passed to a constructor to take effect.
 */
#include "vexdirconnectinfo.h"

#include <cerrno>
#include <cstdlib>

#include "vexerrors.h"
#include "vexexception.h"

VEXDIRConnectInfo::~VEXDIRConnectInfo() = default;

VEXDIRConnectInfo::LDAP::LDAP(std::string server, int port, int timeoutSeconds, int crlCacheSeconds, bool useTLS,
                              std::string bindName, const VEXBuffer& password, std::string extra, void* /*agent*/,
                              Version version, int /*errorLevel*/)
    : server_(std::move(server)),
      port_(port),
      timeoutSeconds_(timeoutSeconds > 0 ? timeoutSeconds : 10),
      crlCacheSeconds_(crlCacheSeconds > 0 ? crlCacheSeconds : 0),
      useTLS_(useTLS),
      bindName_(std::move(bindName)),
      password_(password.data(), password.length(), true),
      extra_(std::move(extra)),
      version_(version) {}

std::string VEXDIRConnectInfo::LDAP::url() const {
  if (server_.find("://") != std::string::npos) return server_;
  // A bare IPv6 address needs its brackets in a URL.
  std::string host = server_.find(':') != std::string::npos && server_.front() != '[' ? "[" + server_ + "]" : server_;
  return "ldap://" + host + ":" + std::to_string(port_ > 0 ? port_ : 389);
}

namespace {
int seconds(const std::string& option, const std::string& value) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(value.c_str(), &end, 10);
  // An empty value needs its own test, because strtol then leaves end on the terminator and
  // reports no error. The upper limit of 366 days, 31622400 seconds, fits an int, so the cast
  // below loses nothing.
  if (value.empty() || *end != '\0' || errno != 0 || v < 0 || v > 86400 * 366)
    throw VEXException(__FILE__, __LINE__, VEXErr::INVALID_ARGUMENT, "LDAP option " + option);
  return static_cast<int>(v);
}
}  // namespace

void VEXDIRConnectInfo::LDAP::parseOptions(const std::string& extra, bool& useTLS, int& timeoutSeconds,
                                           int& crlCacheSeconds) {
  // "tls, timeout=5" gives the words "tls", "" and "timeout=5"; the empty one between comma and
  // space is skipped. Settings that are not named keep the values the caller put in, and a
  // repeated option takes its last value.
  size_t at = 0;
  while (at < extra.size()) {
    size_t end = extra.find_first_of(" ,", at);
    if (end == std::string::npos) end = extra.size();
    std::string word = extra.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    size_t eq = word.find('=');
    std::string name = word.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    // The test on eq makes "tls=1" and a bare "timeout" errors, like an unknown name.
    if (name == "tls" && eq == std::string::npos) useTLS = true;
    else if (name == "timeout" && eq != std::string::npos) timeoutSeconds = seconds(name, value);
    else if (name == "crlcache" && eq != std::string::npos) crlCacheSeconds = seconds(name, value);
    else throw VEXException(__FILE__, __LINE__, VEXErr::INVALID_ARGUMENT, "LDAP option " + name);
  }
}
