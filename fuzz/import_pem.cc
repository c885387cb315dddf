// libFuzzer target: arbitrary bytes as PEM import data and as an S/MIME
// message. The PEM store must either refuse the text with a companion
// exception or hand out items whose keys open with its password and belong
// to their certificates; the S/MIME reader must give DER PKCS#7 or refuse.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "vexexception.h"
#include "vexp12crypto.h"
#include "vexp12items.h"
#include "vexpemdatastore.h"
#include "vexutility_smime.h"

namespace {
void walkPem(const VEXBuffer& text) {
  static const VEXBuffer password("fuzz", 4, true);
  std::unique_ptr<VEXPemDataStore> store;
  try {
    store = std::make_unique<VEXPemDataStore>(text, password);
  } catch (const VEXException&) {
    return;
  }
  std::unique_ptr<VEXDataStore::Iterator> it(store->createKeyCertIterator());
  while (std::unique_ptr<VEXKeyCertItem> item{store->getNextKeyCertItem(*it)}) {
    VEXBuffer pki = vexp12::decryptPrivateKeyInfo(item->getKeyItem().getEncryptedPrivateKeyInfoDER(),
                                                  vexp12::Password(store->password()));
    if (!vexp12items::keyMatchesCertificate(pki, item->getCertItem().getCertificateDER())) {
      std::fprintf(stderr, "a key paired with a certificate that is not its own\n");
      std::abort();
    }
  }
  it.reset(store->createCertIterator());
  while (std::unique_ptr<VEXCertItem> item{store->getNextCertItem(*it)}) {
    if (item->getLabelAsString().str().empty()) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VEXBuffer text(data, size, true);
  walkPem(text);
  try {
    VEXBuffer der = VEXUtility::parseSMIME(text);
    if (der.empty()) std::abort();
  } catch (const VEXException&) {
  }
  return 0;
}
