// Exported functions of the item attributes.
#include "vexkm.h"
#include "vexkmcms_attributes.h"
#include "vexkmtrace.h"

namespace {
// Forwards calls on item attributes to the inner functions, adding a function trace in front and
// returning their results unchanged. Single attributes are addressed by a database handle and a
// numeric id, with a get and a set function for each of three value kinds: number, enum and
// buffer. The extract functions instead give back an array of elements with its count, taken from
// encoded bytes or from a labelled item. Such an array is released through
// VEXKM_FreeItemAttributes.
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";
}  // namespace

extern "C" {

// The value comes back through the pointer, which leaves the return value to carry the status
// alone.
VEXKM_EXPORT int VEXKM_attribute_get_numeric_value(VEXKM_DB_HANDLE handle, int32_t id, int32_t* value) {
  VEXKM_TRACE_FUNCTION("VEXKM_attribute_get_numeric_value");
  return KMCMS_attribute_get_numeric_value(handle, id, value);
}

VEXKM_EXPORT int VEXKM_attribute_set_numeric_value(VEXKM_DB_HANDLE handle, int32_t id, int32_t value) {
  VEXKM_TRACE_FUNCTION("VEXKM_attribute_set_numeric_value");
  return KMCMS_attribute_set_numeric_value(handle, id, value);
}

VEXKM_EXPORT int VEXKM_attribute_get_enum(VEXKM_DB_HANDLE handle, int32_t id, int32_t* value) {
  VEXKM_TRACE_FUNCTION("VEXKM_attribute_get_enum");
  return KMCMS_attribute_get_enum(handle, id, value);
}

VEXKM_EXPORT int VEXKM_attribute_set_enum(VEXKM_DB_HANDLE handle, int32_t id, int32_t value) {
  VEXKM_TRACE_FUNCTION("VEXKM_attribute_set_enum");
  return KMCMS_attribute_set_enum(handle, id, value);
}

VEXKM_EXPORT int VEXKM_attribute_get_buffer(VEXKM_DB_HANDLE handle, int32_t id, VEXKM_Buffer* buffer) {
  VEXKM_TRACE_FUNCTION("VEXKM_attribute_get_buffer");
  return KMCMS_attribute_get_buffer(handle, id, buffer);
}

VEXKM_EXPORT int VEXKM_attribute_set_buffer(VEXKM_DB_HANDLE handle, int32_t id, const VEXKM_Buffer* buffer) {
  VEXKM_TRACE_FUNCTION("VEXKM_attribute_set_buffer");
  return KMCMS_attribute_set_buffer(handle, id, buffer);
}

// Needs no database handle or label: the encoded bytes and their length are the whole input.
VEXKM_EXPORT int VEXKM_ExtractAttributesFromEncoding(const unsigned char* der, uint32_t length,
                                                     cms_cert_data_elem_t** elements, uint32_t* count) {
  VEXKM_TRACE_FUNCTION("VEXKM_ExtractAttributesFromEncoding");
  return attributes_from_encoding(der, length, elements, count);
}

VEXKM_EXPORT int VEXKM_ExtractCertItemAttributes(VEXKM_DB_HANDLE handle, const char* label,
                                                 cms_cert_data_elem_t** elements, uint32_t* count) {
  VEXKM_TRACE_FUNCTION("VEXKM_ExtractCertItemAttributes");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return cert_item_attributes(handle, label, elements, count);
}

VEXKM_EXPORT int VEXKM_ExtractKeyItemAttributes(VEXKM_DB_HANDLE handle, const char* label,
                                                cms_cert_data_elem_t** elements, uint32_t* count) {
  VEXKM_TRACE_FUNCTION("VEXKM_ExtractKeyItemAttributes");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return key_item_attributes(handle, label, elements, count);
}

// Takes the pointer and the count together, as an extract function gave them out, and reports no
// status.
VEXKM_EXPORT void VEXKM_FreeItemAttributes(cms_cert_data_elem_t* elements, uint32_t count) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeItemAttributes");
  KMCMS_FreeItemAttributes(elements, count);
}

}  // extern "C"
