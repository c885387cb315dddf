// The labels of a key database's key items, sorted, for tests that compare
// what a database holds before and after an operation.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vexkm.h"

namespace vexkmtest {

inline std::vector<std::string> keyLabels(VEXKM_DB_HANDLE h) {
  VEXKM_LabelList* list = nullptr;
  EXPECT_EQ(VEXKM_GetKeyDbLabelList(h, &list), 0);
  std::vector<std::string> out;
  for (const VEXKM_LabelList* l = list; l != nullptr; l = l->next) out.emplace_back(l->label);
  VEXKM_FreeLabelList(list);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vexkmtest
