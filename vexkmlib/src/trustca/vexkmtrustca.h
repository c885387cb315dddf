// Default trusted CA certificates: the two sets compiled into the library and
// their insertion into an open key store as trusted certificate items.
//
// The insertion is written against TrustCAStore, the few operations it needs
// of a key store, so that any store kind (native database, PKCS#12 file,
// memory) can take a set through a thin adapter.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// The numbers callers pass to choose a set.
inline constexpr int kDefaultCASet1 = 1;  // inserted into new databases on request
inline constexpr int kDefaultCASet2 = 2;

// How a row's certificate was carried before it was compiled in as DER; kept
// for the record, the insertion treats both alike.
enum class DefaultCAForm : unsigned char { DER, Base64 };

// One row of a set: one CA certificate, identified by label, DER size, serial
// and validity. A row whose certificate the library does not carry has no DER
// bytes (absent) and is skipped by the insertion.
struct DefaultCARow {
  const unsigned char* der;  // null for an absent row
  uint32_t derLength;        // bytes at der; 0 for an absent row
  const char* label;         // label under which the certificate is stored
  DefaultCAForm form;
  uint32_t expectedSize;     // DER size of the certificate(s) the row names
  const char* serial;        // serial number, hexadecimal as encoded
  const char* validFrom;     // "YYYY-MM-DD", UTC
  const char* validTo;       // "YYYY-MM-DD", UTC

  constexpr bool present() const { return der != nullptr && derLength != 0; }
};

// The compiled-in sets, rows in their insertion order. Constant data.
extern const std::span<const DefaultCARow> DefaultCASet1;
extern const std::span<const DefaultCARow> DefaultCASet2;

// What the insertion needs of a key store.
class TrustCAStore {
 public:
  virtual ~TrustCAStore() = default;

  // Inserts the certificate (one certificate's DER) as a trusted certificate
  // item under the label. Failures are thrown as VEXException; a label already
  // used in the store must come out as the duplicate-label failure
  // (VEXErr::DB_DUPLICATE_LABEL, mapped to
  // VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL).
  virtual void insertTrustedCert(const char* label, const unsigned char* der, size_t derLength) = 0;

  // DER of the certificate of the item stored under the label; nothing when
  // the store holds no certificate under it. May throw VEXException.
  virtual std::optional<std::vector<unsigned char>> certificateByLabel(const char* label) = 0;

  // For stores that write every change at once (a PKCS#12 file with its
  // commit-on-change flag set): clears that flag under the store's mutex and
  // answers true, so that a whole set reaches the file in one write. Other
  // stores answer false.
  virtual bool suspendCommitOnChange() { return false; }
  // Sets the flag again under the store's mutex, which commits the store's
  // current version. Called once after suspendCommitOnChange answered true.
  virtual void resumeCommitOnChange() {}
};

// The tables and the clock the insertion uses; tests replace them.
struct TrustCAOptions {
  std::span<const DefaultCARow> set1 = DefaultCASet1;
  std::span<const DefaultCARow> set2 = DefaultCASet2;
  std::function<time_t()> now;  // empty: the system clock
};

// Inserts set 1 or 2 into the store: 0 when every row was taken,
// VEXKM_ERR_PARAMETER for another set number, else the failure that ended the set (rows inserted
// before it stay). Never throws.
int KMCMS_InsertDefaultTrustCACert(TrustCAStore& store, int setNumber);
int KMCMS_InsertDefaultTrustCACert(TrustCAStore& store, int setNumber, const TrustCAOptions& options);

// The loop over one set's rows behind KMCMS_InsertDefaultTrustCACert.
int KMCMS_InsertSomeCAs(TrustCAStore& store, int setNumber, const TrustCAOptions& options);

// Inserts one certificate as a trusted certificate item: 0 when inserted,
// skipped as outside its validity at `now`, or already present as the same
// certificate under the label; else the mapped code of the failure. Never
// throws.
int KMCMS_InsertCACertToKeyDb(TrustCAStore& store, const unsigned char* der, uint32_t derLength,
                              const char* label, time_t now);
int KMCMS_InsertCACertToKeyDb(TrustCAStore& store, const unsigned char* der, uint32_t derLength,
                              const char* label);
