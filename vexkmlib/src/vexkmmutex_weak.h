// The numbered mutex table as this unit reaches it: weak references, so the
// crypto set-up links (and runs without locking) where the table is not part
// of the build.
#pragma once

extern "C" {
__attribute__((weak)) int VEXKM_CreateMutexSem(void);
__attribute__((weak)) int VEXKM_CreateMutex(int mutexNum);
__attribute__((weak)) void VEXKM_RequestMutex(int mutexNum);
__attribute__((weak)) void VEXKM_ReleaseMutex(int mutexNum);
}
