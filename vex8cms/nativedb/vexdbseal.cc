/*
 * Keeps a record count and a 256-bit token sum, which add and remove change together. Addition
 * commutes, so the order of the records does not matter, and removing a token exactly undoes
 * adding it.
 */
#include "vexdbseal.h"

VEXDBSeal::VEXDBSeal() : digest_(kDigestLength) {}

VEXDBSeal::VEXDBSeal(int64_t items, const VEXBuffer& digest) : items_(items), digest_(digest) {}

VEXBuffer VEXDBSeal::token(const VEXDBKeys& keys, int64_t id, const VEXBuffer& recordMac) {
  // One per record a walk reads: fed to the MAC directly, no message made.
  VEXDBKeys::MacStream m(keys, "vexkdb set member");
  m.add(id).add(recordMac);
  return m.final();
}

void VEXDBSeal::add(const VEXBuffer& token) { add(token.data()); }

// Big-endian addition and subtraction modulo 2^256.
void VEXDBSeal::add(const uint8_t* token) {
  unsigned carry = 0;
  for (size_t i = kDigestLength; i-- > 0;) {
    // Works from the last byte up: 0xFF plus 0x01 leaves 0 and carries 1; a carry out of byte 0 is
    // dropped.
    unsigned sum = unsigned{digest_[i]} + unsigned{token[i]} + carry;
    digest_[i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  ++items_;
}

void VEXDBSeal::remove(const VEXBuffer& token) {
  int borrow = 0;
  for (size_t i = kDigestLength; i-- > 0;) {
    int diff = int{digest_[i]} - int{token[i]} - borrow;
    borrow = diff < 0 ? 1 : 0;
    // For 0 minus 1, diff is -1, so the byte becomes 255 and 1 is borrowed.
    digest_[i] = static_cast<uint8_t>(diff + (borrow << 8));
  }
  --items_;
}

VEXBuffer VEXDBSeal::mac(const VEXDBKeys& keys, const VEXBuffer& setId, int kind) const {
  VEXDBMacMessage m("vexkdb item set");
  m.add(setId).add(int64_t{kind}).add(items_).add(digest_);
  return keys.mac(m.bytes());
}

bool VEXDBSeal::sameAs(const VEXDBSeal& o) const {
  return items_ == o.items_ && VEXDBKeys::equal(digest_, o.digest_);
}
