// Algorithm, buffer and digest records: digests (MD2, MD5, SHA-1) computed
// with the process-wide algorithm factory over caller-held records. Each
// function returns a library code and catches what the companion raises.
#pragma once
#include <cstdint>

#include "vexbuffer.h"

class VEXKRYDigestAlgorithm;

// The type of an algorithm record that holds a digest.
inline constexpr int32_t KMCMS_ALGORITHM_DIGEST = 4;

struct KMCMS_Algorithm {
  int32_t type;                      // KMCMS_ALGORITHM_DIGEST, or 0 when empty
  VEXKRYDigestAlgorithm* algorithm;  // owned; null when empty
};

struct KMCMS_Buffer {
  uint32_t length;
  unsigned char* data;  // owned; wiped when freed
};

// A running digest: the algorithm record whose digest object holds the state.
struct KMCMS_DigestData {
  KMCMS_Algorithm algorithm;
};

void KMCMS_InitAlgorithm(KMCMS_Algorithm* record);
void KMCMS_InitBuffer(KMCMS_Buffer* record);
void KMCMS_FreeAlgorithm(KMCMS_Algorithm* record);
// Wipes the bytes before they are released.
void KMCMS_FreeBuffer(KMCMS_Buffer* record);
// The record's bytes as a buffer (copied), and a new record (companion
// allocator, released with KMCMS_FreeBuffer and VEXKM_Free) holding a copy
// of the buffer; null when it cannot be allocated.
VEXBuffer KMCMS_ConvertBuffer(const KMCMS_Buffer& record);
KMCMS_Buffer* KMCMS_ConvertBuffer(const VEXBuffer& buffer);

// Each replaces what the record held by the digest's algorithm object, made
// under the algorithm factory's numbered mutex.
//   0; VEXKM_ERR_NULL_PARAMETER null record; VEXKM_ERR_NOT_INITIALIZED no
//   factory (before VEXKM_Init); the companion's code when the provider has
//   no such digest.
int KMCMS_Make_MD2_DigestAlgorithm(KMCMS_Algorithm* record);
int KMCMS_Make_MD5_DigestAlgorithm(KMCMS_Algorithm* record);
int KMCMS_Make_SHA1_DigestAlgorithm(KMCMS_Algorithm* record);

// Init restarts the digest; Update feeds the buffer's bytes; Final writes
// the digest value into out (its old bytes freed first) and restarts.
//   0; VEXKM_ERR_NULL_PARAMETER null record or buffer (or a buffer whose
//   length is not 0 without data); VEXKM_ERR_PARAMETER a record that holds no
//   digest algorithm; VEXKM_ERR_MEMORY_ALLOCATE.
int KMCMS_DigestDataInit(KMCMS_DigestData* digest);
int KMCMS_DigestDataUpdate(KMCMS_DigestData* digest, const KMCMS_Buffer* buffer);
int KMCMS_DigestDataFinal(KMCMS_DigestData* digest, KMCMS_Buffer* out);
