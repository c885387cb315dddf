// Keys of one native key database, derived from its password: a verifier key
// that proves the password right, and a MAC key that seals every record and
// the database header against change behind the engine's back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "vexbuffer.h"

class VEXDBKeys {
 public:
  static constexpr size_t kSaltLength = 16;
  static constexpr size_t kMacLength = 32;
  static constexpr uint32_t kDefaultIterations = 100000;

  VEXDBKeys() = default;
  // PBKDF2-HMAC-SHA-256 of the password over the salt; raises VEXKRYException
  // when the derivation fails.
  static VEXDBKeys derive(const VEXBuffer& password, const VEXBuffer& salt, uint32_t iterations);
  static VEXBuffer randomBytes(size_t n);

  bool valid() const { return !mac_.empty(); }
  // The value stored beside the salt; equal only for the same password.
  VEXBuffer verifier(const VEXBuffer& setId) const;
  // HMAC-SHA-256 under the MAC key of the given message.
  VEXBuffer mac(const VEXBuffer& message) const;
  // The same MAC over a VEXDBMacMessage fed field by field, without making
  // the message: a walk takes it straight from the stored columns.
  class MacStream {
   public:
    MacStream(const VEXDBKeys& keys, std::string_view domain);
    ~MacStream();
    MacStream(const MacStream&) = delete;
    MacStream& operator=(const MacStream&) = delete;
    MacStream& add(const void* data, size_t len);
    MacStream& add(const VEXBuffer& b) { return add(b.data(), b.length()); }
    MacStream& add(std::string_view s) { return add(s.data(), s.size()); }
    MacStream& add(int64_t v);
    VEXBuffer final();
    // The MAC into out (kMacLength bytes), without an allocation.
    void finalInto(uint8_t* out);
    // Starts the next MAC on this stream under the same key: a walk takes
    // one stream for all its records instead of a keyed copy for each.
    void restart(std::string_view domain);

   private:
    void flush();
    struct evp_mac_ctx_st* ctx_ = nullptr;
    // Small fields are gathered here and reach the MAC in one update: a
    // record's MAC is a dozen fields, most of them a few bytes long.
    uint8_t pending_[256];
    size_t used_ = 0;
  };
  static bool equal(const VEXBuffer& a, const VEXBuffer& b);  // constant time

 private:
  VEXBuffer verify_{size_t{0}, true};
  VEXBuffer mac_{size_t{0}, true};
  // HMAC-SHA-256 already keyed with mac_, never used itself: each MAC works
  // on a copy. A walk takes two MACs per record, and fetching the algorithm
  // and keying it anew each time was most of their cost. Shared by copies of
  // these keys; copying from it only reads it.
  std::shared_ptr<const struct evp_mac_ctx_st> keyedMac_;
};

// Length-prefixed concatenation of fields, the message a MAC is taken over.
class VEXDBMacMessage {
 public:
  explicit VEXDBMacMessage(std::string_view domain);
  VEXDBMacMessage& add(const void* data, size_t len);
  VEXDBMacMessage& add(const VEXBuffer& b) { return add(b.data(), b.length()); }
  VEXDBMacMessage& add(std::string_view s) { return add(s.data(), s.size()); }
  VEXDBMacMessage& add(int64_t v);
  const VEXBuffer& bytes() const { return msg_; }

 private:
  VEXBuffer msg_;
};
