// Control functions of the test PKCS#11 module (resolved with dlsym).
#pragma once
extern "C" {
using fakep11_reset_fn = void (*)();
// Adds a slot. label null: the token has no label set (all blanks).
using fakep11_add_slot_fn = void (*)(unsigned long id, int tokenPresent, const char* label,
                                     unsigned long tokenInfoRv, unsigned long slotInfoRv,
                                     int loginRequired, const char* pin);
// Makes the named function return rv ("C_Initialize", "C_GetSlotList",
// "C_OpenSession", "C_Login", "C_SetPIN"); 0 restores normal behaviour.
using fakep11_set_rv_fn = void (*)(const char* function, unsigned long rv);
using fakep11_count_fn = int (*)();
using fakep11_slot_count_fn = int (*)(unsigned long slot);
}
