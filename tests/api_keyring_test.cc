// VEXKM_IsPasswordRequired for key-ring files (kind 3), through the shared
// library, on files built byte by byte from the layout.
#include <gtest/gtest.h>

#include <fstream>

#include "keyring_testutil.h"
#include "testdir.h"
#include "vexkm.h"

namespace {

using keyringtest::Bytes;
using keyringtest::File;
using keyringtest::Record;

// Opening truncates, and the stream is flushed and closed on return, so the library reads exactly
// these bytes; an empty b still leaves a zero-length file.
void writeBytes(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Presets the answer to 7, neither 0 nor 1, so a call that returns VEXKM_OK without writing it
// fails the caller's comparison.
int required(const std::string& path, unsigned char* answer) {
  VEXKM_KeyDbInfo info{};
  info.dbType = VEXKM_DBTYPE_WEBDB;
  info.fileName = path.c_str();
  *answer = 7;
  return VEXKM_IsPasswordRequired(&info, answer);
}

TEST(ApiKeyRing, IsPasswordRequiredReadsTheFileWithoutPassword) {
  ASSERT_EQ(VEXKM_OK, VEXKM_Init());
  vexkmtest::TempDir dir;
  Record r;
  r.fields[0] = keyringtest::labelField("ca");
  // Minimal DER: a SEQUENCE of three content bytes holding INTEGER 1.
  r.fields[5] = Bytes{0x30, 0x03, 0x02, 0x01, 0x01};
  r.flags = 1;
  struct Case {
    const char* name;
    Bytes bytes;
    unsigned char answer;
  };
  Bytes damaged = File{"", 0, {r}, true}.bytes();
  // Flips one bit and keeps the length; the same bytes unflipped are the first case, which expects
  // 0.
  damaged[20] ^= 1;
  const Case cases[] = {
      {"no password", File{"", 0, {r}, true}.bytes(), 0},
      {"no password, empty", File{"", 0, {}, true}.bytes(), 0},
      {"no password, expiry set", File{"", 1u << 30, {r}, true}.bytes(), 0},
      {"password", File{"secret", 0, {r}, true}.bytes(), 1},
      {"a one-character password", File{"x", 0, {}, true}.bytes(), 1},
      // A file that cannot be read without a password is reported as needing one.
      {"damaged record", damaged, 1},
      {"not a key ring", keyringtest::bytesOf("not a key ring at all, just text"), 1},
      {"zero bytes", Bytes{}, 1},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same path, so the file exists even for the zero-byte case.
    const std::string p = dir.file("r.kyr");
    writeBytes(p, c.bytes);
    unsigned char answer = 7;
    EXPECT_EQ(VEXKM_OK, required(p, &answer)) << c.name;
    EXPECT_EQ(c.answer, answer) << c.name;
  }
  unsigned char answer = 7;
  // A missing file is an error code, unlike an unreadable one, which gives VEXKM_OK and 1.
  EXPECT_EQ(VEXKM_ERR_KEYDB_NOT_EXIST, required(dir.file("missing.kyr"), &answer));
  VEXKM_KeyDbInfo info{};
  info.dbType = VEXKM_DBTYPE_WEBDB;
  EXPECT_EQ(VEXKM_ERR_NULL_PARAMETER, VEXKM_IsPasswordRequired(&info, &answer));
  // With a name set, the null answer pointer is what remains to be refused.
  info.fileName = "x";
  EXPECT_EQ(VEXKM_ERR_NULL_PARAMETER, VEXKM_IsPasswordRequired(&info, nullptr));
}

}  // namespace
