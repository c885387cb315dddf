// Entries, lists and the memory source of the key-ring format.
#include <cstring>

#include "vexkeyring.h"

namespace {
// The reserved slot counts as secret along with the private key.
bool holdsSecret(size_t field) {
  return field == vexkeyring::kReserved || field == vexkeyring::kPrivateKey;
}
}  // namespace

VEXKeyRingEntry::VEXKeyRingEntry() {
  // Marked while the slots are still empty, so no secret byte ever enters an unmarked buffer.
  for (size_t i = 0; i < fields_.size(); ++i) fields_[i].setSensitive(holdsSecret(i));
}

// An index of 7 or more throws std::out_of_range. The data must not lie in the slot being
// replaced, because that slot is emptied before the copy.
void VEXKeyRingEntry::setField(size_t i, const void* data, size_t len) {
  VEXBuffer& f = fields_.at(i);
  // assign over a sensitive buffer wipes the old bytes; clear first so that a
  // shorter value leaves no tail of the old one behind either.
  f.clear();
  if (len != 0) f.assign(data, len);
}

std::string VEXKeyRingEntry::label() const {
  const VEXBuffer& f = fields_[vexkeyring::kLabel];
  if (f.empty()) return {};
  const void* nul = std::memchr(f.data(), 0, f.length());
  // The three bytes of "ca" and its NUL give "ca". Without a NUL the field length bounds the text,
  // so nothing past the buffer is read.
  size_t n = nul != nullptr ? static_cast<const uint8_t*>(nul) - f.data() : f.length();
  return std::string(reinterpret_cast<const char*>(f.data()), n);
}

void VEXKeyRingEntry::setLabel(const char* text) {
  if (text == nullptr || *text == '\0') {
    setField(vexkeyring::kLabel, nullptr, 0);
    return;
  }
  setField(vexkeyring::kLabel, text, std::strlen(text) + 1);
}

bool VEXKeyRingEntry::isKeyCertEntry() const {
  return !fields_[vexkeyring::kPrivateKey].empty() && !fields_[vexkeyring::kCertificates].empty();
}
bool VEXKeyRingEntry::isCertEntry() const {
  return fields_[vexkeyring::kPrivateKey].empty() && !fields_[vexkeyring::kCertificates].empty();
}
bool VEXKeyRingEntry::isKeyEntry() const {
  return !fields_[vexkeyring::kPrivateKey].empty() && fields_[vexkeyring::kCertificates].empty();
}
bool VEXKeyRingEntry::isCRLEntry() const { return !fields_[vexkeyring::kCrl].empty(); }

void VEXKeyRingList::setPassword(const char* password) {
  password_.clear();
  // Null and "" both leave the buffer empty; only this flag tells them apart.
  hasPassword_ = password != nullptr;
  if (password != nullptr && *password != '\0') password_.assign(password, std::strlen(password));
}

void VEXKeyRingList::clear() {
  entries.clear();
  expiry = 0;
  password_.clear();
  hasPassword_ = false;
}

size_t VEXKeyRingMemorySource::read(void* out, size_t len) {
  // pos_ never passes len_, so the subtraction cannot wrap. With 10 bytes, pos_ at 8 and 16 asked
  // for, 2 are copied, and the next call gives 0.
  size_t n = len_ - pos_ < len ? len_ - pos_ : len;
  if (n != 0) std::memcpy(out, data_ + pos_, n);
  pos_ += n;
  return n;
}

namespace vexkeyring {
VEXBuffer passwordBytes(const char* password) {
  VEXBuffer b(0, true);
  if (password != nullptr && *password != '\0') b.assign(password, std::strlen(password));
  return b;
}
}  // namespace vexkeyring
