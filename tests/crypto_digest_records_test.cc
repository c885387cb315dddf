// Digest records: MD2 against RFC 1319's vectors, MD5 and SHA-1 of files
// against `openssl dgst`, multi-part digests equal to one-shot ones, and
// the codes of records that hold no digest.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frame_util.h"
#include "pkcs12_testutil.h"
#include "vexkmcms_crypto.h"
#include "vexkm.h"
#include "vexkmcms_digest.h"

namespace {

// Two lower-case digits per byte, the form of the expected strings and of openssl dgst output, so
// digests compare as text. With length 0 the loop never reads b.data, which may then be null.
std::string hex(const KMCMS_Buffer& b) {
  std::string out;
  char two[3];
  for (uint32_t i = 0; i < b.length; ++i) {
    std::snprintf(two, sizeof two, "%02x", b.data[i]);
    out += two;
  }
  return out;
}

// A digest record of one kind, with its running digest.
class Digest {
 public:
  // Both records are initialised before make runs because the destructor frees them even when make
  // fails. The code is kept for made(), which a test should check before calling of().
  explicit Digest(int (*make)(KMCMS_Algorithm*)) {
    KMCMS_InitAlgorithm(&d_.algorithm);
    KMCMS_InitBuffer(&out_);
    rc_ = make(&d_.algorithm);
  }
  ~Digest() {
    KMCMS_FreeAlgorithm(&d_.algorithm);
    KMCMS_FreeBuffer(&out_);
  }
  int made() const { return rc_; }
  // The digest of data fed in pieces of at most step bytes (0: one piece).
  std::string of(const std::string& data, size_t step = 0) {
    // Starting afresh on each call lets one Digest serve many messages.
    EXPECT_EQ(KMCMS_DigestDataInit(&d_), 0);
    // A step of 0 would never advance the loop below. Size plus one is never 0, even for empty
    // data.
    if (step == 0) step = data.size() + 1;
    // The record only borrows the bytes of piece, which live until feed returns.
    auto feed = [&](std::string piece) {
      KMCMS_Buffer b{static_cast<uint32_t>(piece.size()), reinterpret_cast<unsigned char*>(piece.data())};
      EXPECT_EQ(KMCMS_DigestDataUpdate(&d_, &b), 0);
    };
    feed("");  // an empty piece changes nothing
    // substr clips the last piece: 10 bytes with step 7 go in as 7 and 3.
    for (size_t at = 0; at < data.size(); at += step) feed(data.substr(at, step));
    EXPECT_EQ(KMCMS_DigestDataFinal(&d_, &out_), 0);
    return hex(out_);
  }
  KMCMS_DigestData& data() { return d_; }

 private:
  KMCMS_DigestData d_;
  KMCMS_Buffer out_;
  int rc_;
};

class DigestRecords : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running against a library that did not
  // start.
  void SetUp() override { ASSERT_EQ(VEXKM_Init(), 0); }
};

TEST_F(DigestRecords, Md2MatchesRfc1319Vectors) {
  struct Vector {
    const char* text;
    const char* md2;
  };
  const Vector vectors[] = {
      {"", "8350e5a3e24c153df2275c9f80692773"},
      {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "d5976f79d83d3a0dc9806c3c66f3efd8"},
  };
  Digest md2(KMCMS_Make_MD2_DigestAlgorithm);
  ASSERT_EQ(md2.made(), 0);
  for (const Vector& v : vectors) {
    // The same record digests vector after vector, so state left by one would spoil the next.
    EXPECT_EQ(md2.of(v.text), v.md2) << '"' << v.text << '"';
    // Pieces that cut MD2's 16-byte blocks anywhere give the same digest.
    for (size_t step : {1u, 7u, 16u, 17u}) EXPECT_EQ(md2.of(v.text, step), v.md2) << v.text << " / " << step;
  }
}

TEST_F(DigestRecords, FilesDigestAsOpensslDgstDoes) {
  p12test::TempDir dir;
  std::string data;
  // MD5 and SHA-1 work on 64-byte blocks. 55 is the longest message whose padding still fits its
  // block (55 + 1 + 8 = 64), 64 fills one exactly and 65 runs over by one.
  for (size_t sizes : {0u, 1u, 55u, 64u, 65u, 4097u, 100000u}) {
    data.resize(sizes);
    for (size_t i = 0; i < sizes; ++i) data[i] = static_cast<char>((i * 131 + sizes) & 0xff);
    const std::string path = dir.file("f" + std::to_string(sizes));
    p12test::writeFile(path, VEXBuffer(data.data(), data.size()));
    struct Kind {
      const char* flag;
      int (*make)(KMCMS_Algorithm*);
    };
    for (const Kind& k : {Kind{"-md5", KMCMS_Make_MD5_DigestAlgorithm}, Kind{"-sha1", KMCMS_Make_SHA1_DigestAlgorithm}}) {
      auto r = p12test::run({"openssl", "dgst", k.flag, "-r", path});
      ASSERT_EQ(r.status, 0) << r.output;
      // With -r the digest comes first, then a space and the file name.
      const std::string expected = r.output.substr(0, r.output.find(' '));
      Digest d(k.make);
      ASSERT_EQ(d.made(), 0);
      EXPECT_EQ(d.of(data), expected) << k.flag << " " << sizes;
      // 1000 is no multiple of 64, so pieces end inside a block: 4097 bytes go in as four of 1000
      // and one of 97.
      EXPECT_EQ(d.of(data, 1000), expected) << k.flag << " " << sizes << " in pieces";
    }
  }
}

TEST_F(DigestRecords, RecordsWithoutDigestAreRefused) {
  KMCMS_DigestData empty;
  KMCMS_InitAlgorithm(&empty.algorithm);
  KMCMS_Buffer b{0, nullptr};
  EXPECT_EQ(KMCMS_DigestDataInit(&empty), VEXKM_ERR_PARAMETER);
  EXPECT_EQ(KMCMS_DigestDataUpdate(&empty, &b), VEXKM_ERR_PARAMETER);
  EXPECT_EQ(KMCMS_DigestDataFinal(&empty, &b), VEXKM_ERR_PARAMETER);
  EXPECT_EQ(KMCMS_DigestDataInit(nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(KMCMS_Make_MD5_DigestAlgorithm(nullptr), VEXKM_ERR_NULL_PARAMETER);
  Digest md5(KMCMS_Make_MD5_DigestAlgorithm);
  // Three bytes are claimed with no pointer to them. A length of 0 with null data is another
  // matter.
  KMCMS_Buffer bad{3, nullptr};
  EXPECT_EQ(KMCMS_DigestDataUpdate(&md5.data(), &bad), VEXKM_ERR_NULL_PARAMETER);
  // Making a digest again replaces the one held (no leak under ASan).
  EXPECT_EQ(KMCMS_Make_SHA1_DigestAlgorithm(&md5.data().algorithm), 0);
  // 40 digits, where MD5 would give 32, so the replacement is really in use.
  EXPECT_EQ(md5.of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Plain TEST, since the fixture would initialise the library first.
TEST(DigestRecordsUninitialised, MakersNeedTheFactory) {
  // In a child: the crypto state goes back to that of a fresh load.
  EXPECT_EQ(frametest::runInChild([] {
              KMCMS_ResetCryptoStateForTesting();
              KMCMS_Algorithm a;
              KMCMS_InitAlgorithm(&a);
              int rc = KMCMS_Make_MD5_DigestAlgorithm(&a);
              // Both conditions fold into the child's result: the right code, and a record left
              // without an algorithm.
              return rc == VEXKM_ERR_NOT_INITIALIZED && a.algorithm == nullptr ? 0 : 1;
            }),
            0);
}

TEST_F(DigestRecords, BufferRecordsConvertBothWays) {
  // The explicit length keeps the zero byte and what follows it.
  const VEXBuffer bytes("\x01\x02\x00\x03", 4);
  KMCMS_Buffer* record = KMCMS_ConvertBuffer(bytes);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->length, 4u);
  EXPECT_EQ(KMCMS_ConvertBuffer(*record), bytes);
  // This releases the bytes and clears the fields but not the record itself, which needs
  // VEXKM_Free as well.
  KMCMS_FreeBuffer(record);
  EXPECT_EQ(record->data, nullptr);
  EXPECT_EQ(record->length, 0u);
  VEXKM_Free(record);
  // An empty buffer still yields a record, so null is not the sign of empty input.
  KMCMS_Buffer* none = KMCMS_ConvertBuffer(VEXBuffer());
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->data, nullptr);
  VEXKM_Free(none);
}

}  // namespace
