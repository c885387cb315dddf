// The copy between data stores (KMCMS_ImportKeysDS) on real stores: PKCS#12
// in memory and on disk. What it must keep: a PKCS#12 target written once
// per batch and left with auto-commit on after every ending, the items
// copied before a failure written, keys moved from one password to the
// other, a key that is not its certificate's refused, and new labels given
// to the first item only.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "p12store_testutil.h"
#include "vexkmcms_copy.h"
#include "vexkmcms_crypto.h"
#include "vexkmp12keydb.h"
#include "vexkmp12store.h"
#include "vexp12crypto.h"
#include "vexp12items.h"

namespace {
using namespace p12store;

std::vector<std::string> certLabels(const VEXDataStore& s) {
  std::vector<std::string> out;
  for (const auto& c : walk<VEXCertItem>(s, s.createCertIterator(), &VEXDataStore::getNextCertItem))
    out.push_back(c->getLabelAsString().str());
  for (const auto& c : walk<VEXKeyCertItem>(s, s.createKeyCertIterator(), &VEXDataStore::getNextKeyCertItem))
    out.push_back(c->getLabelAsString().str());
  return out;
}

VEXP12BagAttributes named(const std::string& name, const VEXBuffer* id = nullptr) {
  VEXP12BagAttributes a;
  a.friendlyName = name;
  if (id != nullptr) a.localKeyId = *id;
  return a;
}

class Copy : public ::testing::Test {
 protected:
  void SetUp() override {
    vexkm::registerP12Stores();
    ASSERT_EQ(VEXKM_Init(), 0);
    source_ = std::make_unique<VEXP12DataStore>(enc("source-Pw1"), sourceBytes_, false, nullptr, false);
    for (const char* n : {"a", "b", "c"}) {
      Pkey k = makeKey();
      source_->impl().addCertificate(makeCert(k.get(), n), named(n));
    }
    target_.reset(dynamic_cast<VEXP12DataStore*>(KMCMS_CreateP12File(enc("target-Pw1"), path(), false)));
    ASSERT_TRUE(target_);
  }
  std::string path() const { return dir_.file("target.p12"); }
  // The target file as a fresh store reads it from disk.
  std::vector<std::string> onDisk() const { return certLabels(*openFile(path(), true, "target-Pw1")); }
  int copy(const std::vector<const char*>& labels, const char* newLabel = nullptr,
           vexkm::CopyOptions options = {}) {
    std::vector<VEXKM_LabelList> nodes(labels.size());
    for (size_t i = 0; i < labels.size(); ++i)
      nodes[i] = {const_cast<char*>(labels[i]), i + 1 < labels.size() ? &nodes[i + 1] : nullptr};
    return KMCMS_ImportKeysDS(*target_, *source_, nodes.empty() ? nullptr : nodes.data(), newLabel, options,
                              KMCMS_GetAlgorithmFactory());
  }

  TempDir dir_;
  VEXString sourceBytes_;
  std::unique_ptr<VEXP12DataStore> source_;
  std::unique_ptr<VEXP12DataStore> target_;
};

TEST_F(Copy, APkcs12TargetIsWrittenOncePerBatch) {
  unsigned long before = target_->impl().getChangeCount();
  ASSERT_EQ(copy({"a", "b", "c"}), 0);
  EXPECT_EQ(target_->impl().getChangeCount(), before + 1);
  EXPECT_FALSE(target_->impl().isCommitDeferred());
  EXPECT_EQ(onDisk(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Copy, AFailedBatchWritesWhatWasCopiedAndRestoresAutoCommit) {
  EXPECT_EQ(copy({"a", "b", "no such label", "c"}), VEXKM_ERR_KEY_GET_BY_LABEL);
  EXPECT_FALSE(target_->impl().isCommitDeferred());
  EXPECT_FALSE(target_->impl().hasUncommittedChanges());
  EXPECT_EQ(onDisk(), (std::vector<std::string>{"a", "b"}));
  // Edits after the batch are written at once again.
  Pkey k = makeKey();
  target_->insertItem(vexp12items::makeCertItem(makeCert(k.get(), "other c"), VEXString("c"), 0));
  EXPECT_EQ(onDisk(), (std::vector<std::string>{"a", "b", "c"}));
  // A label in use by another certificate ends the next batch the same way;
  // the same certificate under its label counts as copied.
  EXPECT_EQ(copy({"a", "c"}), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
  EXPECT_FALSE(target_->impl().isCommitDeferred());
  EXPECT_EQ(onDisk(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Copy, CheckingLabelsFirstCopiesNothingWhenOneIsTaken) {
  ASSERT_EQ(copy({"b"}), 0);
  vexkm::CopyOptions check;
  check.checkLabelsFirst = true;
  EXPECT_EQ(copy({"a", "b", "c"}, nullptr, check), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
  EXPECT_EQ(onDisk(), (std::vector<std::string>{"b"}));
}

TEST_F(Copy, NewLabelGoesToTheFirstItemOnlyAndAllMeansAll) {
  ASSERT_EQ(copy({"a", "b"}, "renamed"), 0);
  EXPECT_EQ(onDisk(), (std::vector<std::string>{"renamed", "b"}));
  // Every item: "b" is there already, "a" and "c" join it.
  ASSERT_EQ(copy({}, nullptr), 0);
  EXPECT_EQ(onDisk(), (std::vector<std::string>{"renamed", "b", "a", "c"}));
  VEXString emptyBytes;
  VEXP12DataStore empty(enc("empty-Pw1"), emptyBytes, false, nullptr, false);
  EXPECT_EQ(KMCMS_ImportKeysDS(*target_, empty, nullptr, nullptr, {}, KMCMS_GetAlgorithmFactory()), 0);
}

TEST_F(Copy, KeysMoveToTheTargetPasswordAndMustBeTheirCertificates) {
  Pkey mine = makeKey(), other = makeKey();
  VEXBuffer id = pw("pair-id");
  VEXBuffer cert = makeCert(mine.get(), "pair");
  source_->impl().addCertificate(cert, named("pair", &id));
  source_->impl().addPrivateKey(pkcs8Of(mine.get()), named("pair", &id));
  ASSERT_EQ(copy({"pair"}), 0);
  std::unique_ptr<VEXKeyCertItem> moved(
      target_->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, VEXBuffer("pair", 4)));
  ASSERT_TRUE(moved);
  VEXBuffer clear = vexp12::decryptPrivateKeyInfo(moved->getKeyItem().getEncryptedPrivateKeyInfoDER(),
                                                  vexp12::Password(pw("target-Pw1")));
  EXPECT_EQ(clear, pkcs8Of(mine.get()));

  // The same local key id pairs a certificate with a key that is not its
  // own: refused, and nothing of that label reaches the target.
  VEXBuffer wrongId = pw("wrong-id");
  source_->impl().addCertificate(makeCert(mine.get(), "mismatch", 9), named("mismatch", &wrongId));
  source_->impl().addPrivateKey(pkcs8Of(other.get()), named("mismatch", &wrongId));
  EXPECT_EQ(copy({"a", "mismatch"}), VEXKM_ERR_VALIDATION_KEY_PAIR);
  EXPECT_EQ(onDisk(), (std::vector<std::string>{"a", "pair"}));
}

TEST_F(Copy, ACertificateThatAPendingRequestWaitsForJoinsIt) {
  Pkey k = makeKey();
  VEXBuffer request = makeRequest(k.get(), "asked");
  VEXBuffer id = pw("request-id");
  target_->impl().addRequest(request, vexp12::encryptPrivateKeyInfo(pkcs8Of(k.get()), vexp12::Password(pw("target-Pw1"))),
                             nullptr, named("my request", &id));
  source_->impl().addCertificate(makeCert(k.get(), "asked", 7), named("issued"));
  ASSERT_EQ(copy({"issued"}), 0);
  std::unique_ptr<VEXKeyCertItem> joined(
      target_->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, VEXBuffer("my request", 10)));
  ASSERT_TRUE(joined);
  EXPECT_EQ(p12test::publicKeyOfCert(joined->getCertItem().getCertificateDER()), publicKeyOf(k.get()));
  EXPECT_FALSE(std::unique_ptr<VEXCertItem>(target_->getItem(VEXDataStore::CERT_INDEX_LABEL, VEXBuffer("issued", 6))));
}

}  // namespace
