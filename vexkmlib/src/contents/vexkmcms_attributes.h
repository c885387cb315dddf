// Item attributes: numbered settings and texts of an open database's
// validation state, and the fields of a certificate or key as an array of
// attribute elements (the ids are listed in vexkm.h).
#pragma once
#include <cstdint>

#include "vexkm.h"

int KMCMS_attribute_get_numeric_value(VEXKM_DB_HANDLE handle, int32_t id, int32_t* value);
int KMCMS_attribute_set_numeric_value(VEXKM_DB_HANDLE handle, int32_t id, int32_t value);
int KMCMS_attribute_get_enum(VEXKM_DB_HANDLE handle, int32_t id, int32_t* value);
int KMCMS_attribute_set_enum(VEXKM_DB_HANDLE handle, int32_t id, int32_t value);
int KMCMS_attribute_get_buffer(VEXKM_DB_HANDLE handle, int32_t id, VEXKM_Buffer* buffer);
int KMCMS_attribute_set_buffer(VEXKM_DB_HANDLE handle, int32_t id, const VEXKM_Buffer* buffer);

// Back ends of the array exports.
int attributes_from_encoding(const unsigned char* der, uint32_t length,
                             cms_cert_data_elem_t** elements, uint32_t* count);
int cert_item_attributes(VEXKM_DB_HANDLE handle, const char* label,
                         cms_cert_data_elem_t** elements, uint32_t* count);
int key_item_attributes(VEXKM_DB_HANDLE handle, const char* label,
                        cms_cert_data_elem_t** elements, uint32_t* count);
// Wipes every value and the array, then frees them; null is ignored.
void KMCMS_FreeItemAttributes(cms_cert_data_elem_t* elements, uint32_t count);
