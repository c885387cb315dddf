// Defaults of a provider implementation: every operation it does not take
// is refused as an unsupported algorithm.
#include "vexkryimpl.h"

#include "vexkrydigest.h"
#include "vexkryerror.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexkryimpl";
}

// An implementation whose serves accepts an operation must override the matching method. Otherwise
// the call ends in one of these defaults, as the factory does not go on to the next provider.
// getName is virtual, so the text names the derived provider.
VEXKRYKeyPair VEXKRYAlgorithmImpl::generateKeyPair(const VEXKRYKeyGenRequest&) const {
  VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, std::string(getName()) + ": no key generation");
}
VEXBuffer VEXKRYAlgorithmImpl::sign(const VEXKRYKey&, const VEXKRYSignatureScheme&,
                                    const VEXBuffer&) const {
  VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, std::string(getName()) + ": no signing");
}
// Throws instead of returning false, so an unsupported check is not mistaken for a bad signature.
bool VEXKRYAlgorithmImpl::verify(const VEXKRYKey&, const VEXKRYSignatureScheme&, const VEXBuffer&,
                                 const VEXBuffer&) const {
  VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, std::string(getName()) + ": no verification");
}
std::unique_ptr<VEXKRYDigestAlgorithm> VEXKRYAlgorithmImpl::makeDigest(VEXKRYDigest) const {
  VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, std::string(getName()) + ": no digests");
}
// Throws instead of returning an empty buffer, so a caller cannot go on without random data.
VEXBuffer VEXKRYAlgorithmImpl::randomBytes(size_t, const VEXBuffer*) const {
  VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, std::string(getName()) + ": no random data");
}
