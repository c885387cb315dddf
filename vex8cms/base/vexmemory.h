// Allocation, wiping and atomic counting of the companion library.
// The allocator is the process heap itself (malloc/free), so that memory the
// key-management library hands to its callers can be released with free().
#pragma once
#include <cstddef>

void* vex_malloc(size_t size, void* pool = nullptr);
void* vex_calloc(size_t count, size_t size, void* pool = nullptr);
void* vex_realloc(void* ptr, size_t size, void* pool = nullptr);
void vex_free(void* ptr, void* pool = nullptr);
char* vex_strdup(const char* s, void* pool = nullptr);
void* vex_memset(void* dst, int value, size_t len);

// Overwrites len bytes with zeros in a way the optimiser cannot remove.
void vex_wipe(void* dst, size_t len);

// Adds delta to *count atomically and returns the value it had before.
int vex_atomic_swap_deprecated(int* count, int delta);
