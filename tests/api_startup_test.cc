// What a process pays for loading libvexkm: the OpenLDAP client library (and
// the TLS stack under it) is loaded when a directory is first used, never at
// start, as most callers never use one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "vexkm.h"

namespace {

bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/" + library) != std::string::npos) return true;
  return false;
}

// A loopback port held by a socket that never listens: connections to it
// are refused at once, and no other process can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ApiStartup, TheDirectoryLibraryLoadsAtTheFirstConnection) {
  ASSERT_EQ(VEXKM_Init(), 0);
  EXPECT_FALSE(mapped("libldap")) << "libldap is loaded with libvexkm";
  EXPECT_FALSE(mapped("libgnutls")) << "libldap's TLS stack is loaded with libvexkm";

  RefusingPort closed;
  ASSERT_NE(closed.port(), 0);
  VEXKM_LDAPConnInfo* rec = nullptr;
  int32_t failed = 7;
  // The connection fails as any unreachable server's does: the library is
  // there and was used.
  EXPECT_EQ(
      VEXKM_CreateLDAPConnInfoEx("127.0.0.1", closed.port(), nullptr, nullptr, "timeout=5", 3, &rec, &failed),
      0);
  EXPECT_EQ(failed, 1);
  EXPECT_NE(rec, nullptr);
  VEXKM_FreeLDAPConnInfo(&rec);
  EXPECT_TRUE(mapped("libldap"));
}

}  // namespace
