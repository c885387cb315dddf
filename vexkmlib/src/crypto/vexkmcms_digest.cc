// Digest records over the process-wide algorithm factory (see
// vexkmcms_digest.h).
#include "vexkmcms_digest.h"

#include <cstring>
#include <memory>

#include "vexkm.h"
#include "vexkmcms_crypto.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkrydigest.h"
#include "vexmemory.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_digest";

// The new digest is built in a local owner before the record is touched, so a missing factory or a
// failed make leaves the old algorithm in place. The record must already be initialised or hold an
// earlier algorithm, because its old pointer is deleted here.
int makeDigest(KMCMS_Algorithm* record, VEXKRYDigest digest) {
  if (record == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    std::unique_ptr<VEXKRYDigestAlgorithm> made;
    {
      // The factory's makers run one at a time under its numbered mutex.
      KMCMS_AlgorithmFactoryLock lock;
      auto factory = KMCMS_GetAlgorithmFactory();
      if (!factory) return int{VEXKM_ERR_NOT_INITIALIZED};
      made = factory->makeDigestAlgorithm(digest);
    }
    // Reached only with the new object in hand and the factory mutex released. After release() the
    // record is the sole owner, until KMCMS_FreeAlgorithm deletes the object.
    KMCMS_FreeAlgorithm(record);
    record->algorithm = made.release();
    record->type = KMCMS_ALGORITHM_DIGEST;
    return int{VEXKM_OK};
  });
}

// Null stands for a wrong type as well as for an empty pointer; the callers turn both into
// VEXKM_ERR_PARAMETER.
VEXKRYDigestAlgorithm* digestOf(KMCMS_DigestData* digest) {
  if (digest->algorithm.type != KMCMS_ALGORITHM_DIGEST) return nullptr;
  return digest->algorithm.algorithm;
}
}  // namespace

void KMCMS_InitAlgorithm(KMCMS_Algorithm* record) {
  if (record == nullptr) return;
  record->type = 0;
  record->algorithm = nullptr;
}

void KMCMS_InitBuffer(KMCMS_Buffer* record) {
  if (record == nullptr) return;
  record->length = 0;
  record->data = nullptr;
}

void KMCMS_FreeAlgorithm(KMCMS_Algorithm* record) {
  if (record == nullptr) return;
  // The pointer is deleted whatever the type field says. The reset that follows makes a second
  // call harmless, since deleting null does nothing.
  delete record->algorithm;  // the digest object wipes its own state
  KMCMS_InitAlgorithm(record);
}

void KMCMS_FreeBuffer(KMCMS_Buffer* record) {
  if (record == nullptr) return;
  if (record->data != nullptr) {
    // The wipe covers length bytes, so length must still match the allocation when the record is
    // freed.
    vex_wipe(record->data, record->length);
    vex_free(record->data);
  }
  KMCMS_InitBuffer(record);
}

VEXBuffer KMCMS_ConvertBuffer(const KMCMS_Buffer& record) {
  if (record.data == nullptr || record.length == 0) return VEXBuffer(size_t{0}, true);
  return VEXBuffer(record.data, record.length, true);
}

KMCMS_Buffer* KMCMS_ConvertBuffer(const VEXBuffer& buffer) {
  // Tested before the cast to 32 bits below: a length of 4294967297 would otherwise be recorded as
  // 1.
  if (buffer.length() > UINT32_MAX) return nullptr;
  auto* record = static_cast<KMCMS_Buffer*>(vex_malloc(sizeof(KMCMS_Buffer)));
  if (record == nullptr) return nullptr;
  // An empty source skips the copy and yields a valid record with length 0 and null data, so a
  // null return stands for a failure, not for emptiness.
  KMCMS_InitBuffer(record);
  if (!buffer.empty()) {
    record->data = static_cast<unsigned char*>(vex_malloc(buffer.length()));
    if (record->data == nullptr) {
      // The record is not yet known to the caller, so it is released here or leaked.
      vex_free(record);
      return nullptr;
    }
    std::memcpy(record->data, buffer.data(), buffer.length());
    record->length = static_cast<uint32_t>(buffer.length());
  }
  return record;
}

int KMCMS_Make_MD2_DigestAlgorithm(KMCMS_Algorithm* record) {
  VEXKM_TRACE_FUNCTION("KMCMS_Make_MD2_DigestAlgorithm");
  return makeDigest(record, VEXKRYDigest::MD2);
}

int KMCMS_Make_MD5_DigestAlgorithm(KMCMS_Algorithm* record) {
  VEXKM_TRACE_FUNCTION("KMCMS_Make_MD5_DigestAlgorithm");
  return makeDigest(record, VEXKRYDigest::MD5);
}

int KMCMS_Make_SHA1_DigestAlgorithm(KMCMS_Algorithm* record) {
  VEXKM_TRACE_FUNCTION("KMCMS_Make_SHA1_DigestAlgorithm");
  return makeDigest(record, VEXKRYDigest::SHA1);
}

int KMCMS_DigestDataInit(KMCMS_DigestData* digest) {
  VEXKM_TRACE_FUNCTION("KMCMS_DigestDataInit");
  if (digest == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  VEXKRYDigestAlgorithm* d = digestOf(digest);
  if (d == nullptr) return VEXKM_ERR_PARAMETER;
  return vexkm::guard([&] {
    d->init();
    return int{VEXKM_OK};
  });
}

int KMCMS_DigestDataUpdate(KMCMS_DigestData* digest, const KMCMS_Buffer* buffer) {
  VEXKM_TRACE_FUNCTION("KMCMS_DigestDataUpdate");
  if (digest == nullptr || buffer == nullptr || (buffer->data == nullptr && buffer->length != 0))
    return VEXKM_ERR_NULL_PARAMETER;
  VEXKRYDigestAlgorithm* d = digestOf(digest);
  if (d == nullptr) return VEXKM_ERR_PARAMETER;
  return vexkm::guard([&] {
    // A zero length is accepted even with null data and leaves the running digest as it was.
    if (buffer->length != 0) d->update(buffer->data, buffer->length);
    return int{VEXKM_OK};
  });
}

int KMCMS_DigestDataFinal(KMCMS_DigestData* digest, KMCMS_Buffer* out) {
  VEXKM_TRACE_FUNCTION("KMCMS_DigestDataFinal");
  if (digest == nullptr || out == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  VEXKRYDigestAlgorithm* d = digestOf(digest);
  if (d == nullptr) return VEXKM_ERR_PARAMETER;
  return vexkm::guard([&] {
    const VEXBuffer value = d->final();
    auto* data = static_cast<unsigned char*>(vex_malloc(value.length()));
    if (data == nullptr) return int{VEXKM_ERR_MEMORY_ALLOCATE};
    std::memcpy(data, value.data(), value.length());
    // The old bytes go only once the new copy is complete, so a failed allocation leaves out
    // unchanged. out must have been initialised, because whatever data points to is wiped and
    // freed. For SHA-1 the length stored is 20.
    KMCMS_FreeBuffer(out);
    out->data = data;
    out->length = static_cast<uint32_t>(value.length());
    return int{VEXKM_OK};
  });
}
