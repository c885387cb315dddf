// MD2 (RFC 1319) and PBKDF1 (RFC 8018 5.1).
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>

#include <string>

#include "crypto_test_util.h"
#include "vexerrors.h"
#include "vexkrylegacy.h"

using cryptotest::hex;

namespace {
// Checks the MD2 class and the PBKDF1 function against three references: a table of published
// digests, their own results computed another way, and OpenSSL's PBKDF1. The MD2 tests either hash
// in one call through the md2 helper or drive update and final on an object, and compare hex
// strings. The PBKDF1 tests reuse the MD2 results, since a single iteration is one plain digest.
// The last test covers the limits on key length and iteration count through the error codes.
std::string md2(const std::string& s) {
  uint8_t out[16];
  VEXKRYMD2::digest(s.data(), s.size(), out);
  return hex(VEXBuffer(out, 16));
}

struct MD2Vector {
  const char* message;
  const char* digest;
};

// RFC 1319, appendix A.5.
constexpr MD2Vector kRfc1319[] = {
    {"", "8350e5a3e24c153df2275c9f80692773"},
    {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "da33def2a42df13975352846c30338cd"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "d5976f79d83d3a0dc9806c3c66f3efd8"},
};
}  // namespace

TEST(CryptoMD2, Rfc1319Vectors) {
  for (const auto& v : kRfc1319) EXPECT_EQ(md2(v.message), v.digest) << '"' << v.message << '"';
}

TEST(CryptoMD2, IncrementalUpdatesMatchOneShotAtEverySplit) {
  // The 80-digit message fills five 16-byte MD2 blocks, so the splits fall both on block
  // boundaries and inside blocks. Splits 0 and 80 also make one of the two updates empty.
  const std::string msg = kRfc1319[6].message;
  for (size_t split = 0; split <= msg.size(); ++split) {
    VEXKRYMD2 md;
    md.update(msg.data(), split);
    md.update(msg.data() + split, msg.size() - split);
    uint8_t out[16];
    md.final(out);
    ASSERT_EQ(hex(VEXBuffer(out, 16)), kRfc1319[6].digest) << "split " << split;
  }
}

// The second digest equals that of "a" alone only if final has cleared the hash state, the running
// checksum and the buffered bytes of "abc".
TEST(CryptoMD2, FinalResetsForTheNextMessage) {
  VEXKRYMD2 md;
  uint8_t out[16];
  md.update("abc", 3);
  md.final(out);
  md.update("a", 1);
  md.final(out);
  EXPECT_EQ(hex(VEXBuffer(out, 16)), "32ec01ec4a6dac72c0ab96fb34c0b5d1");
}

// With one iteration PBKDF1 is the digest of password || salt; with two, the
// digest of that digest. The RFC 1319 vectors fix both for MD2.
TEST(CryptoPBKDF1, MD2FollowsTheDefinition) {
  // Password and salt join to "message digest", which is an entry of the table, so one iteration
  // must give that entry's digest.
  VEXBuffer dk1 = VEXKRY_PBKDF1(VEXKRYPBKDF1Digest::MD2, "message", 7, " digest", 7, 1, 16);
  EXPECT_EQ(hex(dk1), "ab4f496bfb2a530b219ff33031fe06b0");
  // A shorter key is the front of the full one: 8 bytes are the first 16 hex digits of the value
  // above.
  VEXBuffer dk8 = VEXKRY_PBKDF1(VEXKRYPBKDF1Digest::MD2, "message", 7, " digest", 7, 1, 8);
  EXPECT_EQ(hex(dk8), "ab4f496bfb2a530b");

  uint8_t t1[16], t2[16];
  // t1 is the digest of password || salt and t2 the digest of t1, which is what two iterations
  // have to produce.
  VEXKRYMD2::digest("passwordsaltsalt", 16, t1);
  VEXKRYMD2::digest(t1, 16, t2);
  VEXBuffer dk2 = VEXKRY_PBKDF1(VEXKRYPBKDF1Digest::MD2, "password", 8, "saltsalt", 8, 2, 16);
  EXPECT_EQ(hex(dk2), hex(VEXBuffer(t2, 16)));
  EXPECT_TRUE(dk2.isSensitive());
}

// MD5 and SHA-1 variants against the PBKDF1 of OpenSSL's legacy provider.
TEST(CryptoPBKDF1, MD5AndSHA1MatchOpenSSL) {
  // A library context of its own keeps the legacy provider out of the process-wide default
  // context. The default provider has to be loaded by name, because OpenSSL stops loading it by
  // itself once another provider was loaded explicitly.
  OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(ctx, "legacy");
  OSSL_PROVIDER* def = OSSL_PROVIDER_load(ctx, "default");
  ASSERT_NE(legacy, nullptr);
  EVP_KDF* kdf = EVP_KDF_fetch(ctx, "PBKDF1", nullptr);
  ASSERT_NE(kdf, nullptr);
  struct Case {
    VEXKRYPBKDF1Digest d;
    const char* name;
    size_t len;
    unsigned iter;
  };
  // The rows cover one and many iterations, and for SHA-1 both the full 20 bytes and a key cut to
  // 16.
  const Case cases[] = {{VEXKRYPBKDF1Digest::MD5, "MD5", 16, 1},
                        {VEXKRYPBKDF1Digest::MD5, "MD5", 16, 1000},
                        {VEXKRYPBKDF1Digest::SHA1, "SHA1", 20, 1},
                        {VEXKRYPBKDF1Digest::SHA1, "SHA1", 16, 2048}};
  const std::string pw = "pass phrase", salt = "\x01\x02\x03\x04\x05\x06\x07\x08";
  for (const auto& c : cases) {
    EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
    unsigned iter = c.iter;
    // The parameters hold pointers to iter, pw and salt, so these must outlive the derive call.
    // The length 0 makes OpenSSL measure the digest name itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(c.name), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(pw.data()),
                                          pw.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                          salt.size()),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iter), OSSL_PARAM_construct_end()};
    uint8_t ref[20];
    ASSERT_EQ(EVP_KDF_derive(kctx, ref, c.len, params), 1) << c.name;
    EVP_KDF_CTX_free(kctx);
    VEXBuffer ours =
        VEXKRY_PBKDF1(c.d, pw.data(), pw.size(), salt.data(), salt.size(), c.iter, c.len);
    EXPECT_EQ(hex(ours), hex(VEXBuffer(ref, c.len))) << c.name << " x" << c.iter;
  }
  EVP_KDF_free(kdf);
  OSSL_PROVIDER_unload(def);
  OSSL_PROVIDER_unload(legacy);
  OSSL_LIB_CTX_free(ctx);
}

TEST(CryptoPBKDF1, RefusesTooLongKeysAndZeroIterations) {
  auto err = [](auto&& f) { return cryptotest::errorOf(f); };
  // Each refused call breaks one limit only: 17 is one byte over an MD2 digest and 21 one over
  // SHA-1, while the zero-iteration call asks for a permitted length.
  EXPECT_EQ(err([] { VEXKRY_PBKDF1(VEXKRYPBKDF1Digest::MD2, "p", 1, "s", 1, 1, 17); }),
            VEXErr::CRYPTO_ALGORITHM_PARAMS);
  EXPECT_EQ(err([] { VEXKRY_PBKDF1(VEXKRYPBKDF1Digest::SHA1, "p", 1, "s", 1, 1, 21); }),
            VEXErr::CRYPTO_ALGORITHM_PARAMS);
  EXPECT_EQ(err([] { VEXKRY_PBKDF1(VEXKRYPBKDF1Digest::MD5, "p", 1, "s", 1, 0, 16); }),
            VEXErr::CRYPTO_ALGORITHM_PARAMS);
  // Exactly the digest length is still allowed, and errorOf yields 0 for it.
  EXPECT_EQ(err([] { VEXKRY_PBKDF1(VEXKRYPBKDF1Digest::SHA1, "p", 1, "s", 1, 1, 20); }), 0);
}
