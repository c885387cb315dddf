// The crypto-provider, FIPS, key-size, random-data and password-strength
// functions as a caller of the shared library sees them.
#include <gtest/gtest.h>

#include <cstring>

#include "vexkm.h"

TEST(ApiCrypto, ProviderChoiceRandomDataAndPolicyAnswers) {
  char out[17];
  std::memset(out, 'Z', sizeof out);
  // No provider chosen and no initialisation in this process yet.
  EXPECT_EQ(VEXKM_GenerateRandomData(16, out), VEXKM_ERR_PARAMETER);
  EXPECT_EQ(VEXKM_SetCryptoInfo(nullptr), VEXKM_ERR_PARAMETER);
  VEXKM_CryptoInfo bsafeFips = {1, VEXKM_CRYPTO_PROVIDER_BSAFE};
  EXPECT_EQ(VEXKM_SetCryptoInfo(&bsafeFips), VEXKM_ERR_FIPS_CONFLICT_SETTING);
  VEXKM_CryptoInfo software = {0, VEXKM_CRYPTO_PROVIDER_SOFTWARE};
  ASSERT_EQ(VEXKM_SetCryptoInfo(&software), VEXKM_OK);
  ASSERT_EQ(VEXKM_GenerateRandomData(16, out), VEXKM_OK);
  EXPECT_EQ(std::strlen(out), 16u);
  EXPECT_EQ(VEXKM_SetFIPSOn(1), VEXKM_OK);
  EXPECT_EQ(VEXKM_SetFIPSOn(1), VEXKM_OK);
  EXPECT_EQ(VEXKM_GetMaxCryptoKeySize(VEXKM_CRYPTO_ALG_RSA), 0xFFFFFFFFu);
  EXPECT_EQ(VEXKM_GetMaxCryptoKeySize(VEXKM_CRYPTO_ALG_KRB), 0u);
  EXPECT_EQ(VEXKM_IsKRBGenerationAllowed(VEXKM_CRYPTO_ALG_RSA), 0);
  EXPECT_EQ(VEXKM_CheckPasswordStrength("abcdef1!"), 1);
  EXPECT_EQ(VEXKM_CheckPasswordStrength(nullptr), 0);
}
