// PEM files of one base64 message. Files are read whole (they are small) and
// written in one pass; a file this code created is removed again when the
// write fails, so a failed call leaves no half-written file behind.
#include "vexkmpemfile.h"
#include "vexfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vexkm.h"
#include "vexkmbase64.h"
#include "vexkmoutputfile.h"
#include "vexkmpemtext.h"

namespace {

struct Label {
  int type;
  const char* text;
};
// The labels written for each type, and read back.
constexpr Label kLabels[] = {
    {vexkm::kMsgPrivacyEnhanced, "PRIVACY-ENHANCED MESSAGE"},
    {vexkm::kMsgCertificate, "CERTIFICATE"},
    {vexkm::kMsgCertRequest, "NEW CERTIFICATE REQUEST"},
    {vexkm::kMsgX509Certificate, "X509 CERTIFICATE"},
    {vexkm::kMsgPKCS7SignedData, "PKCS #7 SIGNED DATA"},
    {vexkm::kMsgSecretKey, "SECRET KEY"},
};
// Labels read only: OpenSSL's own names for a request and for PKCS#7, and
// the old private-key armour, which holds a secret as the secret-key type does.
constexpr Label kReadOnlyLabels[] = {
    {vexkm::kMsgCertRequest, "CERTIFICATE REQUEST"},
    {vexkm::kMsgPKCS7SignedData, "PKCS7"},
    {vexkm::kMsgSecretKey, "RSA PRIVATE KEY"},
};

// RFC 1421 header lines that may follow the BEGIN line; skipped when read.
constexpr std::string_view kHeaders[] = {
    "Proc-Type: 4,MIC-ONLY", "Content-Domain: RFC822", "Originator-Certificate:",
    "MIC-Info: RSA-MD2,RSA,", "MIC-Info: RSA-MD5,RSA,",
};

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

const char* labelOf(int type) {
  for (const Label& l : kLabels)
    if (l.type == type) return l.text;
  return nullptr;
}

int typeOf(std::string_view label) {
  for (const Label& l : kLabels)
    if (label == l.text) return l.type;
  for (const Label& l : kReadOnlyLabels)
    if (label == l.text) return l.type;
  return 0;
}

// Bytes wiped before they are released: the file may hold a secret key.
struct WipedBytes {
  std::vector<unsigned char> b;
  ~WipedBytes() {
    if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
  }
};


bool unbrokenBase64(const unsigned char* text, unsigned length) {
  unsigned pad = 0;
  for (unsigned i = 0; i < length; ++i) {
    unsigned char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
    if (c == '=') {
      if (++pad > 2) return false;
    } else if (!alpha || pad > 0) {
      return false;
    }
  }
  return true;
}

std::string_view lineAt(const std::vector<unsigned char>& b, size_t& pos) {
  size_t start = pos;
  while (pos < b.size() && b[pos] != '\n') ++pos;
  size_t end = pos;
  if (pos < b.size()) ++pos;  // the newline
  if (end > start && b[end - 1] == '\r') --end;
  return std::string_view(reinterpret_cast<const char*>(b.data()) + start, end - start);
}

bool isHeader(std::string_view line) {
  for (std::string_view h : kHeaders)
    if (line.substr(0, h.size()) == h) return true;
  return false;
}

// The base64 text of the first message of the file and its type.
int extractMessage(const std::vector<unsigned char>& file, WipedBytes& text, int& msgType) {
  size_t pos = 0;
  std::string_view label;
  bool armoured = false;
  while (pos < file.size()) {
    std::string_view line = lineAt(file, pos);
    if (line.substr(0, kBegin.size()) == kBegin) {
      if (line.size() < kBegin.size() + kDashes.size() ||
          line.substr(line.size() - kDashes.size()) != kDashes)
        return VEXKM_ERR_BASE64_INVALID_DATA;
      label = line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());
      armoured = true;
      break;
    }
  }
  if (!armoured) {
    // No armour: the whole file is the base64 text.
    msgType = vexkm::kMsgNoArmour;
    text.b = file;
    return VEXKM_OK;
  }
  msgType = typeOf(label);
  if (msgType == 0) return VEXKM_ERR_BASE64_INVALID_MSGTYPE;
  bool inHeader = false;
  while (pos < file.size()) {
    std::string_view line = lineAt(file, pos);
    if (line.substr(0, kEnd.size()) == kEnd) {
      std::string_view endLabel = line.substr(kEnd.size());
      if (endLabel.size() < kDashes.size() ||
          endLabel.substr(endLabel.size() - kDashes.size()) != kDashes ||
          endLabel.substr(0, endLabel.size() - kDashes.size()) != label)
        return VEXKM_ERR_BASE64_INVALID_DATA;
      return VEXKM_OK;
    }
    if (isHeader(line)) {
      inHeader = true;
      continue;
    }
    // A header's value may go on over indented lines (the originator's
    // certificate); the blank line after the headers ends them.
    if (inHeader && !line.empty() && (line[0] == ' ' || line[0] == '\t')) continue;
    if (line.empty()) {
      inHeader = false;
      continue;
    }
    inHeader = false;
    text.b.insert(text.b.end(), line.begin(), line.end());
    text.b.push_back('\n');
  }
  // The file ends before the END line: a truncated message.
  return VEXKM_ERR_BASE64_INVALID_DATA;
}
}  // namespace

int KMBase64_WriteFile(const char* fileName, int msgType, const unsigned char* encoded,
                       unsigned encodedLength) {
  if (encoded == nullptr || encodedLength == 0) return VEXKM_ERR_NULL_PARAMETER;
  if (msgType < vexkm::kMsgPrivacyEnhanced || msgType > vexkm::kMsgSecretKey)
    return VEXKM_ERR_BASE64_INVALID_MSGTYPE;
  if (!unbrokenBase64(encoded, encodedLength)) return VEXKM_ERR_BASE64_INVALID_DATA;
  std::string out = vexkm::pemText(labelOf(msgType), encoded, encodedLength);
  struct Wipe {
    std::string& s;
    ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
  } wipe{out};

  if (fileName == nullptr) {
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
      return VEXKM_ERR_FILE_WRITE;
    return VEXKM_OK;
  }
  // A secret key is for its owner's eyes only; other messages are public.
  vexkm::OutputFileRules rules;
  if (msgType == vexkm::kMsgSecretKey) {
    rules.createMode = 0600;
    rules.ownerOnly = true;
  }
  return vexkm::writeOutputFile(fileName, out.data(), out.size(), rules);
}

int KMBase64_DecodeFileToBuf(const char* fileName, unsigned char** data, unsigned* length,
                             int* msgType) {
  if (fileName == nullptr || data == nullptr || length == nullptr || msgType == nullptr)
    return VEXKM_ERR_NULL_PARAMETER;
  *data = nullptr;
  *length = 0;
  *msgType = 0;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
  // below as not a regular file.
  VEXFd fd(::open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? VEXKM_ERR_FILE_OPEN_NOT_EXIST : VEXKM_ERR_FILE_OPEN_TO_READ;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT_MAX)
    return VEXKM_ERR_FILE_OPEN_TO_READ;
  WipedBytes file;
  file.b.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < file.b.size()) {
    ssize_t r = ::read(fd.get(), file.b.data() + got, file.b.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return VEXKM_ERR_FILE_OPEN_TO_READ;
    if (r == 0) break;  // shrank while read
    got += static_cast<size_t>(r);
  }
  file.b.resize(got);

  WipedBytes text;
  int type = 0;
  int rc = extractMessage(file.b, text, type);
  if (rc != VEXKM_OK) return rc;
  unsigned char* decoded = nullptr;
  unsigned decodedLength = 0;
  rc = KMBase64_DecodeBufToBuf(&decoded, &decodedLength, text.b.data(),
                               static_cast<unsigned>(text.b.size()));
  if (rc != VEXKM_OK) return rc;
  if (decodedLength == 0) return VEXKM_ERR_BASE64_DECODING;
  *data = decoded;
  *length = decodedLength;
  *msgType = type;
  return VEXKM_OK;
}
