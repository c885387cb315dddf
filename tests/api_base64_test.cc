// Base64 buffers and PEM files through the exported functions, checked
// against the coreutils base64 tool and the openssl commands that read each
// kind of message; malformed text, truncated files, FIFOs and failed writes.
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame_util.h"
#include "vexkm.h"

namespace {

using frametest::readFile;
using frametest::runInChild;
using frametest::TempDir;

// The command goes through the shell, so redirections inside cmd work, and the appended 2>&1 folds
// error output into the captured text. The result is the exit status, or -1 when the pipe could
// not be opened or the shell did not exit normally.
int run(const std::string& cmd, std::string* out = nullptr) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // pclose waits for the command and yields its status, so it has to follow the read loop. The
  // text is handed out even when the command failed, which lets callers print it with their
  // assertion.
  int st = pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// ASSERT_NE needs a void function and leaves just this helper: after a failed open the test is
// marked failed, but the caller carries on.
void writeBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string randomBytes(size_t n) {
  std::string s(n, '\0');
  if (n > 0) RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n));
  return s;
}

// The pointer lives no longer than the string. A literal passed here becomes a temporary that
// lasts until the end of the full expression, which is enough for a call such as u("QUJD!") in an
// argument list.
const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned len(const std::string& s) { return static_cast<unsigned>(s.size()); }

// Owns memory the library returns.
struct Out {
  // Starts as null and is freed by the destructor, so a test that leaves early through an ASSERT
  // still releases what the library handed out. Use a fresh object for each call, since a second
  // call would overwrite the pointer.
  unsigned char* p = nullptr;
  unsigned n = 0;
  ~Out() { VEXKM_Free(p); }
  // Copies by length and not up to a NUL, because decoded data may hold zero bytes.
  std::string str() const { return p == nullptr ? std::string() : std::string(reinterpret_cast<char*>(p), n); }
};

std::string encode(const std::string& data) {
  Out o;
  EXPECT_EQ(VEXKM_Base64EncodeBufToBuf(u(data), len(data), &o.p, &o.n), VEXKM_OK);
  // The library puts a NUL after the text that the returned length does not count, so reading
  // index n is within the buffer. If encoding failed, the expectation above has recorded it and
  // the result is an empty string.
  if (o.p != nullptr) {
    EXPECT_EQ(o.p[o.n], '\0');
  }
  return o.str();
}

// Writes data as a base64 file of msgType.
int writeFile(const std::string& path, int msgType, const std::string& data) {
  // The writer takes text that is already encoded, as one unbroken run, and adds line breaks and
  // armour itself. Raw data therefore has to go through encode first.
  std::string text = encode(data);
  return VEXKM_Base64WriteEncodedBuf(path.c_str(), msgType, u(text), len(text));
}

// What readBack found. data is a copy, so it outlives the library's buffer.
struct Decoded {
  int rc;
  std::string data;
  int type;
};
// Besides reading, this checks for its callers that a failed decode leaves no buffer and a zero
// length. type starts at -1, a value no test expects back, so a call that never sets it is
// noticed.
Decoded readBack(const std::string& path) {
  Out o;
  int type = -1;
  int rc = VEXKM_Base64DecodeFileToBuf(path.c_str(), &o.p, &o.n, &type);
  if (rc != VEXKM_OK) {
    EXPECT_EQ(o.p, nullptr);
    EXPECT_EQ(o.n, 0u);
  }
  return {rc, o.str(), type};
}

// Sizes around the 3-byte groups and the 48-byte (64-character) lines.
const size_t kSizes[] = {1, 2, 3, 4, 5, 47, 48, 49, 50, 95, 96, 97, 1000, 4099};

// Takes the tool's output as the reference in both directions. With 49 bytes there are 17 groups,
// or 68 characters: base64 -w64 breaks after 64 and leaves a second line of 4 that ends in two
// padding signs.
TEST(Base64Buffers, EncodingMatchesCoreutilsAndDecodesBack) {
  TempDir dir;
  for (size_t n : kSizes) {
    SCOPED_TRACE("size " + std::to_string(n));
    std::string data = randomBytes(n);
    writeBytes(dir.file("data"), data);
    std::string expected;
    // With -w0 the tool writes no newline at all, not even at the end, so its output can be
    // compared without trimming.
    ASSERT_EQ(run("base64 -w0 " + dir.file("data"), &expected), 0);
    std::string text = encode(data);
    EXPECT_EQ(text, expected);

    Out back;
    ASSERT_EQ(VEXKM_Base64DecodeBufToBuf(u(text), len(text), &back.p, &back.n), VEXKM_OK);
    EXPECT_EQ(back.str(), data);
    // Line breaks as base64 -w64 puts them are read too.
    std::string wrapped;
    ASSERT_EQ(run("base64 -w64 " + dir.file("data"), &wrapped), 0);
    Out back2;
    // The wrapped text also ends in a newline, so the decoder has to accept a trailing break as
    // well as those between lines.
    ASSERT_EQ(VEXKM_Base64DecodeBufToBuf(u(wrapped), len(wrapped), &back2.p, &back2.n), VEXKM_OK);
    EXPECT_EQ(back2.str(), data);
  }
}

TEST(Base64Buffers, MalformedTextGivesItsCodeAndNoMemory) {
  struct Case {
    const char* text;
    int rc;
  };
  // Two kinds of failure are told apart. A character outside the alphabet or misplaced padding is
  // invalid data; good characters that stop inside a group of four are a decoding error, as with
  // QUJDR, one whole group and one character over. Lengths come from strlen, so a case cannot
  // contain a NUL.
  const Case cases[] = {
      {"QUJD!A==", VEXKM_ERR_BASE64_INVALID_DATA},
      {"QUJD-QUJD", VEXKM_ERR_BASE64_INVALID_DATA},  // OpenSSL's decoder would stop at '-'
      {"QQ==QUJD", VEXKM_ERR_BASE64_INVALID_DATA},   // data after the padding
      {"Q===", VEXKM_ERR_BASE64_INVALID_DATA},
      {"QUJD\x80", VEXKM_ERR_BASE64_INVALID_DATA},
      {"QUJ", VEXKM_ERR_BASE64_DECODING},  // ends inside a group
      {"QUJDR", VEXKM_ERR_BASE64_DECODING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Out o;
    // A non-zero start value makes the later check for 0 prove that the failing call reset the
    // length.
    o.n = 77;
    EXPECT_EQ(VEXKM_Base64DecodeBufToBuf(reinterpret_cast<const unsigned char*>(c.text),
                                         static_cast<unsigned>(std::strlen(c.text)), &o.p, &o.n),
              c.rc);
    EXPECT_EQ(o.p, nullptr);
    EXPECT_EQ(o.n, 0u);
  }
}

// Each call has one bad argument among otherwise usable ones, so the code can be put down to that
// argument. A null file name for the writer is not among them: it selects standard output, as the
// last test shows.
TEST(Base64Buffers, NullAndEmptyArgumentsAreRefused) {
  const unsigned char text[] = "QUJD";
  unsigned char* p = nullptr;
  unsigned n = 0;
  int type = 0;
  EXPECT_EQ(VEXKM_Base64EncodeBufToBuf(nullptr, 3, &p, &n), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_Base64EncodeBufToBuf(text, 0, &p, &n), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_Base64EncodeBufToBuf(text, 3, nullptr, &n), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_Base64EncodeBufToBuf(text, 3, &p, nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_Base64DecodeBufToBuf(nullptr, 4, &p, &n), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_Base64DecodeBufToBuf(text, 0, &p, &n), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_Base64DecodeBufToBuf(text, 4, nullptr, &n), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_Base64DecodeBufToBuf(text, 4, &p, nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_Base64WriteEncodedBuf("x", 2, nullptr, 4), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_Base64WriteEncodedBuf("x", 2, text, 0), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_Base64DecodeFileToBuf(nullptr, &p, &n, &type), VEXKM_ERR_NULL_PARAMETER);
  // The null-parameter code is expected whether or not a file x exists, so the argument check has
  // to win over any file error.
  EXPECT_EQ(VEXKM_Base64DecodeFileToBuf("x", nullptr, &n, &type), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_Base64DecodeFileToBuf("x", &p, nullptr, &type), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_Base64DecodeFileToBuf("x", &p, &n, nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(p, nullptr);
}

// A certificate, a request and PKCS#7 signed data made by the openssl
// command, as DER, once for the file tests.
class PemFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string d = dir_->path() + "/";
    std::string out;
    // The key is left unencrypted by -nodes so that the later request command can read it without
    // asking for a passphrase. Order matters here: key.pem feeds the request, and cert.pem feeds
    // both the DER conversion and the PKCS#7 message.
    ASSERT_EQ(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=pem-test"
                  " -days 2 -keyout " + d + "key.pem -out " + d + "cert.pem",
                  &out),
              0)
        << out;
    ASSERT_EQ(run("openssl x509 -in " + d + "cert.pem -outform DER -out " + d + "cert.der", &out), 0) << out;
    ASSERT_EQ(run("openssl req -new -key " + d + "key.pem -subj /CN=pem-req -outform DER -out " + d + "req.der",
                  &out),
              0)
        << out;
    // With -nocrl the command does not look for a CRL on its input, and the message carries just
    // the certificate.
    ASSERT_EQ(run("openssl crl2pkcs7 -nocrl -certfile " + d + "cert.pem -outform DER -out " + d + "p7.der", &out),
              0)
        << out;
    cert_ = new std::string(readFile(d + "cert.der"));
    req_ = new std::string(readFile(d + "req.der"));
    p7_ = new std::string(readFile(d + "p7.der"));
  }
  // The shared objects are plain pointers and need explicit deletion. Deleting one that is still
  // null, after a set-up that stopped early, does nothing.
  static void TearDownTestSuite() {
    delete p7_;
    delete req_;
    delete cert_;
    delete dir_;
  }
  // A new fixture object is built for each test, so this directory belongs to one test, while dir_
  // serves the whole suite. Two tests create a file called fifo and rely on this separation, since
  // mkfifo fails on an existing name.
  TempDir dir;
  static TempDir* dir_;
  static std::string* cert_;
  static std::string* req_;
  static std::string* p7_;
};
TempDir* PemFiles::dir_ = nullptr;
std::string* PemFiles::cert_ = nullptr;
std::string* PemFiles::req_ = nullptr;
std::string* PemFiles::p7_ = nullptr;

TEST_F(PemFiles, EachMessageTypeIsReadByTheMatchingOpensslCommand) {
  struct Case {
    int type;
    const std::string* der;  // null: random bytes
    // The words between BEGIN or END and the closing dashes; empty means that the file is bare
    // base64 without armour.
    std::string label;
    std::string command;  // reads the file IN, writes DER to OUT
  };
  // The table is built inside the test because the DER pointers are set in SetUpTestSuite. Rows
  // without a command are checked against the expected text and by reading back.
  const Case cases[] = {
      {VEXKM_BASE64_MSG_PEM, nullptr, "PRIVACY-ENHANCED MESSAGE", ""},
      {VEXKM_BASE64_MSG_CERT, cert_, "CERTIFICATE", "openssl x509 -in IN -outform DER -out OUT"},
      {VEXKM_BASE64_MSG_CERT_REQ, req_, "NEW CERTIFICATE REQUEST", "openssl req -verify -in IN -outform DER -out OUT"},
      {VEXKM_BASE64_MSG_X509_CERT, cert_, "X509 CERTIFICATE", "openssl x509 -in IN -outform DER -out OUT"},
      {VEXKM_BASE64_MSG_PKCS7, p7_, "PKCS #7 SIGNED DATA", "openssl pkcs7 -in IN -outform DER -out OUT"},
      {VEXKM_BASE64_MSG_NONE, cert_, "", "openssl x509 -inform DER -in IN -outform DER -out OUT"},
      {VEXKM_BASE64_MSG_SECRET_KEY, nullptr, "SECRET KEY", ""},
  };
  // The mask can be read only by setting it, so it is changed and put straight back. It is needed
  // below to work out the permissions of a new file.
  const mode_t mask = umask(022);
  umask(mask);
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    const std::string data = c.der != nullptr ? *c.der : randomBytes(200);
    const std::string path = dir.file("msg" + std::to_string(c.type));
    ASSERT_EQ(writeFile(path, c.type, data), VEXKM_OK);

    // The body is exactly what base64 -w64 makes of the data.
    writeBytes(dir.file("data"), data);
    std::string body;
    ASSERT_EQ(run("base64 -w64 " + dir.file("data"), &body), 0);
    // The tool ends its output with a newline, which puts the END line on a line of its own. The
    // 200 random bytes, for instance, become 268 characters: four lines of 64 and one of 12.
    std::string expected = c.label.empty() ? body
                                           : "-----BEGIN " + c.label + "-----\n" + body + "-----END " + c.label +
                                                 "-----\n";
    EXPECT_EQ(readFile(path), expected);

    if (!c.command.empty()) {
      std::string in = path;
      // Without armour openssl is asked for DER, so the base64 is undone by the tool first.
      if (c.type == VEXKM_BASE64_MSG_NONE) {
        ASSERT_EQ(run("base64 -d " + path + " > " + dir.file("plain.der")), 0);
        in = dir.file("plain.der");
      }
      std::string cmd = c.command;
      // The search is case-sensitive and takes the first match, so -in and -inform are passed over
      // and the placeholder is found. The same holds for OUT and -outform.
      cmd.replace(cmd.find("IN"), 2, in);
      cmd.replace(cmd.find("OUT"), 3, dir.file("out.der"));
      std::string out;
      ASSERT_EQ(run(cmd, &out), 0) << cmd << "\n" << out;
      EXPECT_EQ(readFile(dir.file("out.der")), data) << cmd;
    }

    Decoded back = readBack(path);
    EXPECT_EQ(back.rc, VEXKM_OK);
    EXPECT_EQ(back.data, data);
    // CERT and X509_CERT carry the same DER here, so the reader can tell them apart only by the
    // label.
    EXPECT_EQ(back.type, c.type);

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // A secret key file is 0600 whatever the mask. Other types get the usual 0666 less the mask,
    // for example 0644 with a mask of 022.
    mode_t want = c.type == VEXKM_BASE64_MSG_SECRET_KEY ? 0600 : (0666 & ~mask);
    EXPECT_EQ(st.st_mode & 0777, want);
  }
}

// OpenSSL labels requests and PKCS#7 data differently from this library's writer, so one message
// type has to be recognised under more than one label.
TEST_F(PemFiles, FilesWrittenByOpensslAndWithHeadersAreRead) {
  const std::string d = dir.path() + "/";
  writeBytes(d + "cert.der", *cert_);
  writeBytes(d + "req.der", *req_);
  writeBytes(d + "p7.der", *p7_);
  struct Case {
    std::string command;
    const std::string* der;
    int type;
  };
  const Case cases[] = {
      // OpenSSL's labels, and text before the armour (x509 -text).
      {"openssl x509 -inform DER -in " + d + "cert.der -text", cert_, VEXKM_BASE64_MSG_CERT},
      {"openssl req -inform DER -in " + d + "req.der", req_, VEXKM_BASE64_MSG_CERT_REQ},
      {"openssl pkcs7 -inform DER -in " + d + "p7.der", p7_, VEXKM_BASE64_MSG_PKCS7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(run(c.command + " -out " + d + "in.pem"), 0);
    Decoded back = readBack(d + "in.pem");
    EXPECT_EQ(back.rc, VEXKM_OK);
    EXPECT_EQ(back.data, *c.der);
    EXPECT_EQ(back.type, c.type);
  }

  // RFC 1421 headers, one of them going on over indented lines, then the
  // blank line, then the body with CRLF line ends.
  std::string body;
  writeBytes(d + "data", *cert_);
  ASSERT_EQ(run("base64 -w64 " + d + "data", &body), 0);
  std::string crlf;
  // Turns each line end of the body into CRLF, to match the header lines put before it.
  for (char ch : body) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  writeBytes(d + "rfc1421.pem",
             "-----BEGIN PRIVACY-ENHANCED MESSAGE-----\r\n"
             "Proc-Type: 4,MIC-ONLY\r\n"
             "Content-Domain: RFC822\r\n"
             "Originator-Certificate:\r\n"
             " MIIBlTCCAUegAwIBAgIBKjAFBgMrDgMCAQUAMF\r\n"
             " ZmljYXRpb24gQXV0aG9yaXR5MB4XDTkxMDkwNDE4\r\n"
             "MIC-Info: RSA-MD5,RSA,\r\n"
             " I3rRIGXUGWAF8js5wCzRTkdhO34PTHdRZY9Tuvm03M+NM7fx6qc5udixps2Lng0+\r\n"
             "\r\n" +
                 crlf + "-----END PRIVACY-ENHANCED MESSAGE-----\r\n");
  Decoded back = readBack(d + "rfc1421.pem");
  EXPECT_EQ(back.rc, VEXKM_OK);
  // The indented header lines look like base64 themselves. Had the reader taken them for body
  // text, the data would not match the certificate.
  EXPECT_EQ(back.data, *cert_);
  EXPECT_EQ(back.type, VEXKM_BASE64_MSG_PEM);
}

TEST_F(PemFiles, MalformedAndTruncatedFilesGiveCodes) {
  std::string body;
  writeBytes(dir.file("data"), *cert_);
  ASSERT_EQ(run("base64 -w64 " + dir.file("data"), &body), 0);
  const std::string begin = "-----BEGIN CERTIFICATE-----\n";
  const std::string end = "-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::string text;
    int rc;
  };
  // Three codes are kept apart: broken structure or characters, complete armour whose label has no
  // message type, and valid characters that do not form whole groups. QUJDRA is one group and two
  // characters over. An empty body and an empty file count as decoding errors, not as invalid
  // data.
  const Case cases[] = {
      {"no END line", begin + body, VEXKM_ERR_BASE64_INVALID_DATA},
      {"cut inside the body", begin + body.substr(0, body.size() / 2), VEXKM_ERR_BASE64_INVALID_DATA},
      {"END of another label", begin + body + "-----END X509 CRL-----\n", VEXKM_ERR_BASE64_INVALID_DATA},
      {"BEGIN line cut", "-----BEGIN CERTIFI", VEXKM_ERR_BASE64_INVALID_DATA},
      {"label of no message type", "-----BEGIN X509 CRL-----\n" + body + "-----END X509 CRL-----\n",
       VEXKM_ERR_BASE64_INVALID_MSGTYPE},
      {"character outside base64", begin + "MII*\n" + body + end, VEXKM_ERR_BASE64_INVALID_DATA},
      {"unknown header line", begin + "Proc-Type: 4,ENCRYPTED\n\n" + body + end, VEXKM_ERR_BASE64_INVALID_DATA},
      {"group cut short", begin + "QUJDRA\n" + end, VEXKM_ERR_BASE64_DECODING},
      {"empty body", begin + end, VEXKM_ERR_BASE64_DECODING},
      {"no armour, not base64", "hello, world\n", VEXKM_ERR_BASE64_INVALID_DATA},
      {"empty file", "", VEXKM_ERR_BASE64_DECODING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(dir.file("bad.pem"), c.text);
    Decoded back = readBack(dir.file("bad.pem"));
    EXPECT_EQ(back.rc, c.rc);
    // readBack starts the type at -1, so 0 shows that the reader sets it on failure too.
    EXPECT_EQ(back.type, 0);
  }
}

// A missing file has a code of its own, while a directory, a FIFO and a file without read
// permission share another.
TEST_F(PemFiles, MissingUnreadableAndNonRegularFilesGiveFileCodes) {
  EXPECT_EQ(readBack(dir.file("absent.pem")).rc, VEXKM_ERR_FILE_OPEN_NOT_EXIST);
  EXPECT_EQ(readBack(dir.path()).rc, VEXKM_ERR_FILE_OPEN_TO_READ);
  // A FIFO with no writer: refused at once, not waited on (the child is
  // killed by the alarm if the read blocks).
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(runInChild([&] {
              // The alarm's default action ends the process, so it has to be set in the child and
              // not in the test program.
              alarm(10);
              return readBack(dir.file("fifo")).rc;
            }),
            VEXKM_ERR_FILE_OPEN_TO_READ);
  // Root can read a file whatever its mode bits, so the permission case would not fail for it and
  // is left out.
  if (geteuid() != 0) {
    ASSERT_EQ(writeFile(dir.file("locked.pem"), VEXKM_BASE64_MSG_CERT, *cert_), VEXKM_OK);
    ASSERT_EQ(chmod(dir.file("locked.pem").c_str(), 0), 0);
    EXPECT_EQ(readBack(dir.file("locked.pem")).rc, VEXKM_ERR_FILE_OPEN_TO_READ);
  }
}

TEST_F(PemFiles, RefusedWritesLeaveTheDirectoryAsItWas) {
  const std::string text = encode(*cert_);
  const std::string path = dir.file("out.pem");
  struct Case {
    const char* name;
    int type;
    std::string text;
    int rc;
  };
  // Each row has one thing wrong, either the type or the text. The line break sits after 64
  // characters, where the writer would put its own, and is still refused: unlike the buffer
  // decoder, the writer accepts no breaks.
  const Case cases[] = {
      {"type 0", 0, text, VEXKM_ERR_BASE64_INVALID_MSGTYPE},
      {"type 8", 8, text, VEXKM_ERR_BASE64_INVALID_MSGTYPE},
      {"negative type", -1, text, VEXKM_ERR_BASE64_INVALID_MSGTYPE},
      {"text with a line break", 2, text.substr(0, 64) + "\n" + text.substr(64), VEXKM_ERR_BASE64_INVALID_DATA},
      {"text with a dash", 2, "-----" + text, VEXKM_ERR_BASE64_INVALID_DATA},
      {"data after the padding", 2, "QQ==QUJD", VEXKM_ERR_BASE64_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VEXKM_Base64WriteEncodedBuf(path.c_str(), c.type, u(c.text), len(c.text)), c.rc);
    // Checked after every case, so a refusal that had already created the file would be caught at
    // the row that caused it.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // An existing file is not touched by a refused write.
  writeBytes(path, "keep me");
  EXPECT_EQ(VEXKM_Base64WriteEncodedBuf(path.c_str(), 2, u("QUJD!"), 5), VEXKM_ERR_BASE64_INVALID_DATA);
  // Unchanged contents show that the text is checked before the file is opened for truncation. The
  // length of 5 covers the bad character.
  EXPECT_EQ(readFile(path), "keep me");

  // Missing parent directories are not created; the write fails as it does when the target is
  // itself a directory.
  EXPECT_EQ(VEXKM_Base64WriteEncodedBuf(dir.file("no/such/dir.pem").c_str(), 2, u(text), len(text)),
            VEXKM_ERR_FILE_OPEN_TO_WRITE);
  EXPECT_EQ(VEXKM_Base64WriteEncodedBuf(dir.path().c_str(), 2, u(text), len(text)), VEXKM_ERR_FILE_OPEN_TO_WRITE);
  // A FIFO without a reader is refused at once.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(runInChild([&] {
              alarm(10);
              return VEXKM_Base64WriteEncodedBuf(dir.file("fifo").c_str(), 2, u(text), len(text));
            }),
            VEXKM_ERR_FILE_OPEN_TO_WRITE);
}

TEST_F(PemFiles, SecretKeyWrittenOverAnOlderFileIsNotLeftReadableByOthers) {
  const std::string path = dir.file("key.pem");
  writeBytes(path, "older, world-readable");
  // A creation mode applies to new files only, and opening an existing one keeps its old mode. The
  // group and other read bits set here have to be removed by the library.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(writeFile(path, VEXKM_BASE64_MSG_SECRET_KEY, randomBytes(32)), VEXKM_OK);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(PemFiles, FailedWriteRemovesOnlyTheFileItCreated) {
  // The file-size limit makes the write fail part way (EFBIG, with SIGXFSZ
  // ignored), in a child so that the limit stays there.
  const std::string text = encode(*cert_);
  const std::string path = dir.file("big.pem");
  EXPECT_EQ(runInChild([&] {
              // Left at its default, the signal would kill the child before the library could see
              // the write error and clean up.
              signal(SIGXFSZ, SIG_IGN);
              // The first body line alone is 64 characters, so a limit of 40 bytes is sure to be
              // hit after the file has been created.
              struct rlimit lim = {40, 40};
              // Returning 200 reports that the limit could not be set, instead of going on to a
              // write that nothing would stop.
              if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 200;
              return VEXKM_Base64WriteEncodedBuf(path.c_str(), 2, u(text), len(text));
            }),
            VEXKM_ERR_FILE_WRITE);
  EXPECT_FALSE(std::filesystem::exists(path));

  // A file that was there before stays (cut short: it was overwritten).
  writeBytes(path, "old");
  // The same failure with a file already in place. This part relies on the one above having left
  // nothing behind, so that the old file is the one written just before.
  EXPECT_EQ(runInChild([&] {
              signal(SIGXFSZ, SIG_IGN);
              struct rlimit lim = {40, 40};
              if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 200;
              return VEXKM_Base64WriteEncodedBuf(path.c_str(), 2, u(text), len(text));
            }),
            VEXKM_ERR_FILE_WRITE);
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(PemFiles, NullFileNameWritesToStandardOutput) {
  const std::string text = encode(*req_);
  const std::string path = dir.file("stdout.txt");
  // Redirecting standard output affects the whole process, so it is done in a child; otherwise the
  // test program's own report would end up in the file.
  ASSERT_EQ(runInChild([&] {
              if (std::freopen(path.c_str(), "w", stdout) == nullptr) return 200;
              return VEXKM_Base64WriteEncodedBuf(nullptr, VEXKM_BASE64_MSG_CERT_REQ, u(text), len(text));
            }),
            VEXKM_OK);
  std::string out;
  // Besides parsing the armour, -verify checks the request's own signature, and -noout keeps the
  // request from being printed again.
  ASSERT_EQ(run("openssl req -verify -noout -in " + path, &out), 0) << out;
}

}  // namespace
