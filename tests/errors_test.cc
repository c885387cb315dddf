/*
 * Checks VEXKM_strerror at its edges: 0, 1 and 178 have names, while -1 and 179 give "?".
 */
#include <gtest/gtest.h>

#include "vexkm.h"
#include "vexkmguard.h"

TEST(ErrorNames, Bounds) {
  EXPECT_STREQ(VEXKM_strerror(0), "VEXKM_OK");
  EXPECT_STREQ(VEXKM_strerror(-1), "?");
  EXPECT_STREQ(VEXKM_strerror(1), "VEXKM_ERR_UNKNOWN");
  EXPECT_STREQ(VEXKM_strerror(178), "VEXKM_ERR_INVALID_CERT_DATE");
  EXPECT_STREQ(VEXKM_strerror(179), "?");
}
