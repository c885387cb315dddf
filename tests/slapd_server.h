// A real OpenLDAP server for the directory tests: slapd on 127.0.0.1 on a
// free port, with its configuration (slapd.conf), an mdb database loaded
// with slapadd, and its log in a directory of the caller's. The server is
// started as a child process and stopped by its process id (SIGTERM, then
// SIGKILL when it does not end in time); the destructor always stops it.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pkcs12_testutil.h"

namespace slapdtest {

inline std::string tool(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/usr/local/sbin/"})
    if (::access((dir + name).c_str(), X_OK) == 0) return dir + name;
  return {};
}

// A TCP port on 127.0.0.1 that nothing listens on just now.
inline int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

inline bool answers(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

class Slapd {
 public:
  static bool available() { return !tool("slapd").empty() && !tool("slapadd").empty(); }

  // dir: an empty directory the server may use. suffix: the database's
  // base DN; rootdn/rootpw: the administrator's bind. ldif: the entries.
  Slapd(const std::string& dir, const std::string& suffix, const std::string& rootdn, const std::string& rootpw,
        const std::string& ldif)
      : dir_(dir) {
    std::filesystem::create_directories(dir_ + "/db");
    std::ofstream(dir_ + "/slapd.conf") << "include /etc/ldap/schema/core.schema\n"
                                        << "pidfile " << dir_ << "/slapd.pid\n"
                                        << "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                                        << "database mdb\nmaxsize 10485760\n"
                                        << "suffix \"" << suffix << "\"\nrootdn \"" << rootdn << "\"\n"
                                        << "rootpw " << rootpw << "\ndirectory " << dir_ << "/db\n"
                                        << "access to * by * read\n";
    std::ofstream(dir_ + "/data.ldif") << ldif;
    auto r = p12test::run({tool("slapadd"), "-f", dir_ + "/slapd.conf", "-l", dir_ + "/data.ldif"});
    if (r.status != 0) throw std::runtime_error("slapadd: " + r.output);
  }
  ~Slapd() { stop(); }
  Slapd(const Slapd&) = delete;
  Slapd& operator=(const Slapd&) = delete;

  // Starts the server on a free port (on port when given) and waits until
  // it accepts connections; false when it did not come up.
  bool start(int port = 0) {
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      int p = port != 0 ? port : freePort();
      if (p == 0) continue;
      if (launch(p)) port_ = p;
      else if (port != 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return pid_ > 0;
  }

  // Stops the server by its pid and reaps it.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!reap(std::chrono::seconds(20))) {
      ::kill(pid_, SIGKILL);
      reap(std::chrono::seconds(20));
    }
    pid_ = -1;
  }

  int port() const { return port_; }
  bool running() const { return pid_ > 0; }
  std::string log() const { return readText(dir_ + "/slapd.log"); }

 private:
  static std::string readText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  bool launch(int port) {
    std::string slapd = tool("slapd");
    std::string url = "ldap://127.0.0.1:" + std::to_string(port) + "/";
    std::string conf = dir_ + "/slapd.conf";
    std::string logFile = dir_ + "/slapd.log";
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      // -d keeps slapd in the foreground, so its pid is this child's.
      ::execl(slapd.c_str(), slapd.c_str(), "-f", conf.c_str(), "-h", url.c_str(), "-d", "0", (char*)nullptr);
      ::_exit(127);
    }
    pid_ = pid;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // ended: port taken, bad config
        pid_ = -1;
        return false;
      }
      if (answers(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
  }

  bool reap(std::chrono::seconds within) {
    auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno == ECHILD)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace slapdtest
