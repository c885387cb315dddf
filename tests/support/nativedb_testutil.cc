/*
 * Gives the native database tests their scratch directories, file access and made-up records. The
 * fake blobs are assembled by nesting calls of one DER writer, so their outer structure is well
 * formed while their contents are only tagged seed text. makeRecord combines them so that equal
 * seeds give equal bytes and each member has a prefix of its own.
 */
#include "nativedb_testutil.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nativedb_test {

TempDir::TempDir() {
  // An empty TMPDIR counts as unset; otherwise the directory would be made at the file system's
  // root.
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/nativedb-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // Taking an error code keeps remove_all from throwing out of the destructor; a failed removal is
  // ignored.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename());
  // Directory iteration has no defined order, so sorting makes the result comparable with a fixed
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

VEXBuffer bytes(const std::string& s) { return VEXBuffer(s.data(), s.size()); }
VEXBuffer password(const std::string& s) { return VEXBuffer(s.data(), s.size(), true); }

namespace {
// Appends tag, length and content, with the length in its shortest DER form: 11 bytes give 0b, 200
// give 81 c8, and 300 give 82 01 2c. Two length bytes are the most it writes, so content must stay
// within 65535 bytes.
void tlv(std::string& out, uint8_t tag, const std::string& content) {
  out.push_back(static_cast<char>(tag));
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
  } else if (n < 0x100) {
    out.push_back(static_cast<char>(0x81));
    out.push_back(static_cast<char>(n));
  } else {
    out.push_back(static_cast<char>(0x82));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xff));
  }
  out += content;
}
}  // namespace

// Only the shape is real: the octet string holds readable text, so no password decrypts it. For
// seed "a" that text is "encrypted:a", 11 bytes.
VEXBuffer fakeEpki(const std::string& seed) {
  std::string oid, alg, oct, all;
  tlv(oid, 0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0d");  // PBES2
  tlv(alg, 0x30, oid);
  tlv(oct, 0x04, "encrypted:" + seed);
  tlv(all, 0x30, alg + oct);
  return VEXBuffer(all.data(), all.size(), true);
}

VEXBuffer fakeClearPki(const std::string& seed) {
  std::string ver, oct, all;
  // Built by count because a "\0" literal would convert to an empty string and leave the INTEGER
  // without its content byte.
  tlv(ver, 0x02, std::string(1, '\0'));
  tlv(oct, 0x04, "clear:" + seed);
  tlv(all, 0x30, ver + oct);
  return VEXBuffer(all.data(), all.size(), true);
}

VEXBuffer fakeDer(const std::string& seed) {
  std::string oct, all;
  tlv(oct, 0x04, seed);
  tlv(all, 0x30, oct);
  return bytes(all);
}

// The kind decides which members are filled: a bare KEY gets no body or tbs, a CRL no public key,
// and only the two certificate kinds get an issuer and serial. The others stay as VEXDBRecord
// constructs them.
VEXDBRecord makeRecord(VEXDBItemKind kind, const std::string& label, const std::string& seed) {
  VEXDBRecord r;
  r.kind = kind;
  r.label = label;
  if (kind != VEXDBItemKind::KEY) r.body = fakeDer("body:" + seed);
  if (kind == VEXDBItemKind::KEY || kind == VEXDBItemKind::KEYCERT || kind == VEXDBItemKind::KEYCERTREQ)
    r.epki = fakeEpki(seed);
  if (kind != VEXDBItemKind::CRL) r.publicKey = bytes("pk:" + seed);
  if (kind == VEXDBItemKind::CERT || kind == VEXDBItemKind::KEYCERT) {
    r.issuerSerial = bytes("is:" + seed);
    r.subject = bytes("subj:" + seed);
  }
  // A CRL has no subject of its own, so its issuer goes into that member.
  if (kind == VEXDBItemKind::CRL) r.subject = bytes("issuer:" + seed);
  if (kind != VEXDBItemKind::KEY) r.tbs = bytes("tbs:" + seed);
  return r;
}

VEXDBEngine::Paths pathsIn(const TempDir& dir, const std::string& base) {
  return {dir.file(base + ".kdb"), dir.file(base + ".rdb"), dir.file(base + ".crl")};
}

VEXDBEngine::CreateOptions fastOptions(int64_t expiry) {
  VEXDBEngine::CreateOptions o;
  // A low count keeps each open cheap; options that rely on the engine's default should not come
  // from here.
  o.iterations = 1000;
  o.expiry = expiry;
  return o;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace nativedb_test
