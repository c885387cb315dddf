// Descriptions of a directory server to connect to. The LDAP description
// holds the bind password in a sensitive buffer (wiped when it is let go)
// and nothing of it is ever traced.
#pragma once
#include <string>

#include "vexbuffer.h"

class VEXDIRConnectInfo {
 public:
  // The older class names the protocol; inside it LDAP is the description.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  class LDAP;
#pragma GCC diagnostic pop
  virtual ~VEXDIRConnectInfo();
  virtual VEXDIRConnectInfo* duplicate() const = 0;

 protected:
  VEXDIRConnectInfo() = default;
  VEXDIRConnectInfo(const VEXDIRConnectInfo&) = default;
};

class VEXDIRConnectInfo::LDAP : public VEXDIRConnectInfo {
 public:
  enum Version { VERSION2 = 0, VERSION3 = 1 };
  // server: a host (with port) or an ldap:// / ldaps:// URL (port then
  // ignored when the URL names one). timeoutSeconds: per connect and per
  // operation (0: 10). crlCacheSeconds: how long CRLs read may be kept (0:
  // never; never past their nextUpdate). useTLS: StartTLS on ldap://
  // (ldaps:// is TLS already). agent and errorLevel are kept for callers
  // of the older interface and not used.
  LDAP(std::string server, int port, int timeoutSeconds, int crlCacheSeconds, bool useTLS, std::string bindName,
       const VEXBuffer& password, std::string extra, void* agent, Version version, int errorLevel);
  VEXDIRConnectInfo* duplicate() const override { return new LDAP(*this); }

  // The URL libldap connects to.
  std::string url() const;
  const std::string& server() const { return server_; }
  int port() const { return port_; }
  int timeoutSeconds() const { return timeoutSeconds_; }
  int crlCacheSeconds() const { return crlCacheSeconds_; }
  bool useTLS() const { return useTLS_; }
  const std::string& bindName() const { return bindName_; }
  const VEXBuffer& password() const { return password_; }
  const std::string& extra() const { return extra_; }
  Version version() const { return version_; }

  // Reads the options of an extra text: "tls", "timeout=S", "crlcache=S"
  // separated by spaces or commas, into the three settings it names.
  // Throws VEXException INVALID_ARGUMENT for anything else.
  static void parseOptions(const std::string& extra, bool& useTLS, int& timeoutSeconds, int& crlCacheSeconds);

 private:
  LDAP(const LDAP&) = default;
  std::string server_;
  int port_;
  int timeoutSeconds_;
  int crlCacheSeconds_;
  bool useTLS_;
  std::string bindName_;
  VEXBuffer password_;
  std::string extra_;
  Version version_;
};
