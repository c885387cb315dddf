// Signature algorithms that OpenSSL 3.0's certificate verifier does not tie
// to a digest and key type by itself.
#pragma once

namespace VEXValSigAlgs {
// Registers them once per process (thread-safe; later calls do nothing).
void ensureRegistered();
}  // namespace VEXValSigAlgs
