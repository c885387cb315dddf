// The seal of one item kind of a native key database: how many records the
// kind holds and the sum of their member tokens, kept beside the records and
// MACed under the database's key. Each record's own MAC proves the record;
// the seal proves the set, so that a record deleted behind the engine's back
// (or one an index no longer reaches, or one moved to another file, or an
// older copy put back) is noticed when the kind is read in full.
//
// A member token is keyed (nobody without the key learns one or can make one
// up): in the current format the record's head MAC, which covers its id and
// its MAC; in files older than the head MACs an HMAC of the id and the
// record MAC (token()). The digest is the sum of the tokens modulo 2^256, so
// that a write moves the seal by one token (no re-digest of the file) and a
// listing recomputes it with one HMAC per record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vexbuffer.h"
#include "vexdbkeys.h"

class VEXDBSeal {
 public:
  static constexpr size_t kDigestLength = 32;

  VEXDBSeal();  // the empty set
  // A stored seal; false from valid() when the digest has the wrong length.
  VEXDBSeal(int64_t items, const VEXBuffer& digest);

  // The member token of files older than the head MACs.
  static VEXBuffer token(const VEXDBKeys& keys, int64_t id, const VEXBuffer& recordMac);
  void add(const VEXBuffer& token);
  void add(const uint8_t* token);
  void remove(const VEXBuffer& token);

  int64_t items() const { return items_; }
  const VEXBuffer& digest() const { return digest_; }
  bool valid() const { return items_ >= 0 && digest_.length() == kDigestLength; }
  // The MAC stored with the seal: binds it to its database and item kind.
  VEXBuffer mac(const VEXDBKeys& keys, const VEXBuffer& setId, int kind) const;
  // Same count and digest (the digest compared in constant time).
  bool sameAs(const VEXDBSeal& o) const;

 private:
  int64_t items_ = 0;
  VEXBuffer digest_;
};
