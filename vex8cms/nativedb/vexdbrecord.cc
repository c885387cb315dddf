/*
 * Picks the record field behind an index column; the label, a string, yields a static empty
 * buffer.
 */
#include "vexdbrecord.h"

const VEXBuffer& VEXDBRecord::index(VEXDBIndex i) const {
  switch (i) {
    case VEXDBIndex::PUBLIC_KEY: return publicKey;
    case VEXDBIndex::ISSUER_SERIAL: return issuerSerial;
    case VEXDBIndex::SUBJECT: return subject;
    case VEXDBIndex::TBS: return tbs;
    case VEXDBIndex::LABEL: break;
  }
  static const VEXBuffer kEmpty;
  return kEmpty;
}
