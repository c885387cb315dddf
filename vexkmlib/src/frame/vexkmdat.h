// The exported item records: the Init and Free functions that are not
// exported, and the helpers with which the library builds records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "vexkm.h"
#include "vexmemory.h"

void VEXKM_InitCertReqInfoItem(VEXKM_CertReqInfoItem** item);
void VEXKM_InitCertReqItem(VEXKM_CertReqItem** item);
void VEXKM_InitCertExtensions(VEXKM_CertExtensions** item);
void VEXKM_InitCertExtItem(VEXKM_CertExtItem** item);

void VEXKM_FreeCertExtensions(VEXKM_CertExtensions* item);
void VEXKM_FreeCertExtItem(VEXKM_CertExtItem* item);
void VEXKM_FreeCertExtItemList(VEXKM_CertExtItemList* list);

namespace vexkm {
// A new zero-filled record (or list node) from the library's allocator, to be
// released by its Free function. Throws bad_alloc when there is no memory.
template <class Record>
Record* newRecord() {
  void* p = vex_calloc(1, sizeof(Record), nullptr);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<Record*>(p);
}

// Fills a record buffer (pointer, count) with a copy of len bytes; an empty
// source gives the absent buffer (null, 0). Whatever the buffer held before is
// wiped and freed. Throws bad_alloc (the buffer is then absent) and
// std::length_error for more than 4 GiB - 1 bytes.
void setRecordBuffer(unsigned char*& data, uint32_t& length, const void* src, size_t len);
// Replaces a record string with a copy of text (null for null).
void setRecordString(char*& field, const char* text);
}  // namespace vexkm
