// Library start-up and the trace switch: the internal side of VEXKM_Init,
// VEXKM_CleanAll, VEXKM_StartTrace and VEXKM_StopTrace.
#pragma once
#include "vexmutex.h"
#include "vexstring.h"

// Steps of initialisation and clean-up that live in other layers.
int KMCMS_InitAlgorithmFactory();
void KMPKCS11_CleanAll();

// Switches the trace (or the developer call-trace log) on: 0, or 1 when it
// could not be switched on.
int KMCMS_StartTrace(const char* tag, const char* fileName, int levelFlags, int componentFlags);
void KMCMS_StopTrace();

namespace vexkm {
// VEXKM_Init with the algorithm-factory step given (null: skipped). Runs once
// per process: after the first success it returns 0 at once.
int initialize(int (*initAlgorithmFactory)());
// Whether an initialisation has succeeded.
bool initialized();
}  // namespace vexkm

// The version text "0.0.0.0" of the database attributes.
const VEXString& KMCMS_ZeroVersionString();
// Serialises switching FIPS mode on.
VEXMutex& KMCMS_FIPSMutex();
