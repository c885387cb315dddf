// A write that stores one more certificate extends the entry's cached
// validation manager instead of dropping it (so that filling a database is
// not quadratic). Every script of writes below runs twice: on one open
// handle, where the inserts and validations use the cached (extended)
// managers, and with the database closed and opened again before each step,
// where every step gets a manager built anew over the store. Each step's
// result and the final verdict of every label must be the same both ways;
// and the cached run must show that the manager was kept where it can be
// and dropped where the place of the new certificate could matter.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "itempki.h"
#include "ruvvalmanager.h"
#include "testdir.h"
#include "vexkm.h"
#include "vexkmdb.h"

namespace {

using itempki::Cert;

constexpr const char* kPassword = "Extend-Pw-1";

// The PKI of every script, made once.
struct Pki {
  Cert root, root2, intA, intBad, int2, cross, expiredInt, leafA, leafA2, leafKeyed, leaf2, leaf3;

  Pki() {
    root = itempki::issue("Ext Root", itempki::ecKey(), nullptr, true, 1);
    root2 = itempki::issue("Ext Root 2", itempki::ecKey(), nullptr, true, 2);
    intA = itempki::issue("Ext Int", itempki::ecKey(), &root, true, 10);
    // The same subject and key as intA, but no CA: an issuer candidate for
    // intA's leaves that fails them. Which of the two a chain takes depends
    // on their order among the chain certificates.
    intBad = itempki::issue("Ext Int", itempki::shareKey(intA.key.get()), &root, false, 11);
    int2 = itempki::issue("Ext Int 2", itempki::ecKey(), &root, true, 12);
    // int2's subject and key, issued by the other root.
    cross = itempki::issue("Ext Int 2", itempki::shareKey(int2.key.get()), &root2, true, 13);
    expiredInt = itempki::issue("Ext Int 3", itempki::ecKey(), &root, true, 14, -30, -1);
    leafA = itempki::issue("Ext Leaf A", itempki::ecKey(), &intA, false, 100);
    leafA2 = itempki::issue("Ext Leaf A2", itempki::ecKey(), &intA, false, 101);
    leafKeyed = itempki::issue("Ext Leaf Keyed", itempki::ecKey(), &intA, false, 102);
    leaf2 = itempki::issue("Ext Leaf 2", itempki::ecKey(), &int2, false, 103);
    leaf3 = itempki::issue("Ext Leaf 3", itempki::ecKey(), &expiredInt, false, 104);
  }
};

enum class Op { StoreCA, Insert, InsertTrusted, InsertWithKey, Delete, Trust, Distrust, Relabel, Validate };
// Whether the cached run must find the entry's manager kept after the step.
enum class Kept { Any, Yes, No };

struct Step {
  Op op;
  std::string label;
  const Cert Pki::*cert = nullptr;
  Kept kept = Kept::Any;
  std::string newLabel = {};
};

struct Script {
  const char* name;
  std::vector<Step> steps;
};

// Every label a script uses: the verdicts compared.
const std::vector<std::string> kLabels = {"root",  "root2", "int",   "int bad", "int2",  "cross", "int3",
                                          "leafA", "leafA2", "keyed", "leaf2",   "leaf3", "renamed"};

std::vector<Script> scripts() {
  return {
      {"new_intermediate_then_leaves",
       {{Op::StoreCA, "root", &Pki::root, Kept::No},
        {Op::Validate, ""},
        {Op::Insert, "leafA", &Pki::leafA},  // no issuer yet: refused
        {Op::StoreCA, "int", &Pki::intA, Kept::Yes},
        {Op::Insert, "leafA", &Pki::leafA, Kept::Yes},
        {Op::Insert, "leafA2", &Pki::leafA2, Kept::Yes},
        {Op::InsertWithKey, "keyed", &Pki::leafKeyed, Kept::Yes},
        {Op::Validate, ""}}},
      {"trust_changes",
       {{Op::StoreCA, "root", &Pki::root},
        {Op::StoreCA, "int", &Pki::intA},
        {Op::Insert, "leafA", &Pki::leafA},
        {Op::Distrust, "root", nullptr, Kept::No},
        {Op::Insert, "leafA2", &Pki::leafA2},  // root not trusted: refused
        {Op::Validate, ""},
        {Op::Trust, "root", nullptr, Kept::No},
        {Op::Insert, "leafA2", &Pki::leafA2},
        {Op::Distrust, "int"},
        {Op::Validate, ""}}},
      {"removed_ca",
       {{Op::StoreCA, "root", &Pki::root},
        {Op::StoreCA, "int", &Pki::intA},
        {Op::Insert, "leafA", &Pki::leafA, Kept::Yes},
        {Op::Delete, "int", nullptr, Kept::No},
        {Op::Insert, "leafA2", &Pki::leafA2},  // its issuer is gone
        {Op::Validate, ""},
        {Op::Delete, "root"},
        {Op::Validate, ""}}},
      {"label_changes",
       {{Op::StoreCA, "root", &Pki::root},
        {Op::StoreCA, "int", &Pki::intA},
        {Op::Insert, "leafA", &Pki::leafA},
        {Op::Relabel, "int", nullptr, Kept::Any, "renamed"},
        {Op::Insert, "leafA2", &Pki::leafA2},
        {Op::Relabel, "leafA", nullptr, Kept::Any, "int"},  // the old label reused
        {Op::Validate, ""}}},
      {"same_subject_later_in_store_order",
       // The bad twin goes in first as a certificate with key, the good CA
       // after it as a plain certificate: a new build lists plain
       // certificates first, an appended one would come last.
       {{Op::StoreCA, "root", &Pki::root},
        {Op::InsertWithKey, "int bad", &Pki::intBad, Kept::Yes},
        {Op::StoreCA, "int", &Pki::intA, Kept::No},
        {Op::Insert, "leafA", &Pki::leafA},
        {Op::Insert, "leafA2", &Pki::leafA2},
        {Op::Validate, ""}}},
      {"same_subject_other_issuer",
       {{Op::StoreCA, "root", &Pki::root},
        {Op::StoreCA, "int2", &Pki::int2},
        {Op::Insert, "leaf2", &Pki::leaf2},
        {Op::InsertTrusted, "root2", &Pki::root2, Kept::No},
        {Op::StoreCA, "cross", &Pki::cross, Kept::No},
        {Op::Validate, ""},
        {Op::Delete, "int2"},
        {Op::Validate, ""}}},
      {"deleted_and_stored_again",
       {{Op::StoreCA, "root", &Pki::root},
        {Op::StoreCA, "int", &Pki::intA},
        {Op::Insert, "leafA", &Pki::leafA},
        {Op::Delete, "leafA", nullptr, Kept::No},
        {Op::Insert, "leafA2", &Pki::leafA2, Kept::Yes},  // validating it built a new one to extend
        {Op::Insert, "leafA", &Pki::leafA, Kept::Yes},
        {Op::Validate, ""}}},
      {"expired_intermediate",
       {{Op::StoreCA, "root", &Pki::root},
        {Op::StoreCA, "int3", &Pki::expiredInt},  // does not validate: stored untrusted
        {Op::Insert, "leaf3", &Pki::leaf3},
        {Op::InsertTrusted, "leaf3", &Pki::leaf3},
        {Op::Validate, ""}}},
  };
}

struct Outcome {
  std::vector<int> steps;                       // each step's result
  std::vector<std::map<std::string, int>> verdicts;  // at each Validate step and at the end
};

class ExtendedManager : public ::testing::TestWithParam<Script> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(VEXKM_Init(), 0);
    pki_ = new Pki();
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  static std::map<std::string, int> verdicts(VEXKM_DB_HANDLE h) {
    std::map<std::string, int> out;
    for (const std::string& label : kLabels) {
      unsigned char validity = 0;
      int rc = VEXKM_ValidateCert(h, label.c_str(), &validity);
      out[label] = rc == 0 ? (validity != 0 ? 0 : -1) : rc;
    }
    return out;
  }

  static bool managerCached(VEXKM_DB_HANDLE h) {
    VEXSharedPtr<VEXKM_DBEntry> entry = DBList_getDBEntry(h);
    return entry.get() != nullptr && entry->valMgrRef() != nullptr;
  }

  static int apply(VEXKM_DB_HANDLE h, const Step& s) {
    const Cert* c = s.cert != nullptr ? &(pki_->*s.cert) : nullptr;
    switch (s.op) {
      case Op::StoreCA:
        return VEXKM_StoreCACert(h, c->der.data(), static_cast<uint32_t>(c->der.size()), s.label.c_str());
      case Op::Insert:
      case Op::InsertTrusted:
        return VEXKM_InsertKey(h, s.label.c_str(), static_cast<uint32_t>(c->der.size()), c->der.data(), 0,
                               nullptr, s.op == Op::InsertTrusted ? 1 : 0, 0);
      case Op::InsertWithKey: {
        VEXBuffer key = itempki::epki(c->key.get(), kPassword);
        return VEXKM_InsertKey(h, s.label.c_str(), static_cast<uint32_t>(c->der.size()), c->der.data(),
                               static_cast<uint32_t>(key.size()), key.data(), 0, 0);
      }
      case Op::Delete:
        return VEXKM_DeleteKey(h, s.label.c_str());
      case Op::Trust:
      case Op::Distrust:
        return VEXKM_SetTrustStatus(h, s.label.c_str(), s.op == Op::Trust ? 1u : 0u);
      case Op::Relabel:
        return VEXKM_SetKeyLabel(h, s.label.c_str(), s.newLabel.c_str());
      case Op::Validate:
        return 0;
    }
    return -1;
  }

  // Runs the script on a new database; reopen: closed and opened again
  // before every step, so that no manager survives from one step to the
  // next.
  Outcome runScript(const Script& script, bool reopen) {
    const std::string file = dir_.file(reopen ? "fresh.kdb" : "cached.kdb");
    std::filesystem::remove(file);
    VEXKM_DB_HANDLE h = 0;
    EXPECT_EQ(VEXKM_CreateNewKeyDbEx(file.c_str(), kPassword, 0, VEXKM_DBTYPE_NATIVE, 0, 0, &h), 0);
    Outcome out;
    for (size_t i = 0; i < script.steps.size(); ++i) {
      const Step& s = script.steps[i];
      if (reopen) {
        EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
        EXPECT_EQ(VEXKM_OpenKeyDb2(file.c_str(), kPassword, &h), 0);
      }
      out.steps.push_back(apply(h, s));
      if (s.op == Op::Validate) out.verdicts.push_back(verdicts(h));
      if (!reopen && s.kept != Kept::Any) {
        EXPECT_EQ(managerCached(h), s.kept == Kept::Yes) << "step " << i << " (" << s.label << ")";
      }
    }
    if (reopen) {
      EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
      EXPECT_EQ(VEXKM_OpenKeyDb2(file.c_str(), kPassword, &h), 0);
    }
    out.verdicts.push_back(verdicts(h));
    EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
    return out;
  }

  static Pki* pki_;
  vexkmtest::TempDir dir_;
};

Pki* ExtendedManager::pki_ = nullptr;

TEST_P(ExtendedManager, CachedRunGivesTheVerdictsOfNewBuilds) {
  const Script& script = GetParam();
  const Outcome cached = runScript(script, false);
  const Outcome fresh = runScript(script, true);
  ASSERT_EQ(cached.steps.size(), fresh.steps.size());
  for (size_t i = 0; i < cached.steps.size(); ++i)
    EXPECT_EQ(cached.steps[i], fresh.steps[i]) << "step " << i << " (" << script.steps[i].label << ")";
  ASSERT_EQ(cached.verdicts.size(), fresh.verdicts.size());
  for (size_t v = 0; v < cached.verdicts.size(); ++v)
    for (const std::string& label : kLabels)
      EXPECT_EQ(cached.verdicts[v].at(label), fresh.verdicts[v].at(label))
          << "verdict set " << v << ", label " << label;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ExtendedManager, ::testing::ValuesIn(scripts()),
                         [](const ::testing::TestParamInfo<Script>& p) { return std::string(p.param.name); });

TEST(ExtendedManagerThreads, ValidationsRunBesideInsertsThatExtendTheManager) {
  // Readers validate on the manager they hold while each insert replaces
  // it by an extension sharing its certificates; every verdict stays right.
  ASSERT_EQ(VEXKM_Init(), 0);
  vexkmtest::TempDir dir;
  const Pki pki;
  std::vector<Cert> leaves;
  for (long i = 0; i < 24; ++i)
    leaves.push_back(itempki::issue("Ext Thread Leaf " + std::to_string(i), itempki::ecKey(), &pki.intA, false,
                                    1000 + i));
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(dir.file("threads.kdb").c_str(), kPassword, 0, VEXKM_DBTYPE_NATIVE, 0, 0, &h),
            0);
  ASSERT_EQ(VEXKM_StoreCACert(h, pki.root.der.data(), static_cast<uint32_t>(pki.root.der.size()), "root"), 0);
  ASSERT_EQ(VEXKM_StoreCACert(h, pki.intA.der.data(), static_cast<uint32_t>(pki.intA.der.size()), "int"), 0);
  ASSERT_EQ(VEXKM_InsertKey(h, "leafA", static_cast<uint32_t>(pki.leafA.der.size()), pki.leafA.der.data(), 0,
                            nullptr, 0, 0),
            0);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      do {
        unsigned char validity = 0;
        if (VEXKM_ValidateCert(h, "leafA", &validity) != 0 || validity != 1) ++wrong;
      } while (!done.load());
    });
  int kept = 0;
  for (size_t i = 0; i < leaves.size(); ++i) {
    const std::string label = "thread-" + std::to_string(i);
    EXPECT_EQ(VEXKM_InsertKey(h, label.c_str(), static_cast<uint32_t>(leaves[i].der.size()), leaves[i].der.data(),
                              0, nullptr, 0, 0),
              0)
        << label;
    VEXSharedPtr<VEXKM_DBEntry> entry = DBList_getDBEntry(h);
    if (entry->valMgrRef() != nullptr) ++kept;
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(kept, 0);
  for (size_t i = 0; i < leaves.size(); ++i) {
    unsigned char validity = 0;
    EXPECT_EQ(VEXKM_ValidateCert(h, ("thread-" + std::to_string(i)).c_str(), &validity), 0);
  }
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

}  // namespace
