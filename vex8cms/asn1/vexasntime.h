// Times. UTCTime ("YYMMDDHHMMSSZ", years 1950-2049) and GeneralizedTime
// ("YYYYMMDDHHMMSS[.f]Z") in their DER forms; VEXASNTime is the RFC 5280
// CHOICE of the two; VEXASNPelorTime adds arithmetic and writes UTCTime
// before 2050 and GeneralizedTime from 2050 on. Values are signed 64-bit
// seconds since 1970-01-01T00:00:00Z.
#pragma once
#include <cstdint>
#include <ctime>

#include "vexasncomposite.h"
#include "vexasnprimitives.h"

class VEXASNTimeString : public VEXASNOctetString {
 public:
  // Seconds since the epoch (fractions dropped).
  int get_value(int64_t& seconds) const;
  int get_value(struct tm& t) const;
  // Calendar fields (year with century; two digits are read as 1950-2049
  // for UTCTime). frac and tzMinutes must be 0 (UTC, whole seconds).
  int set_value(int year, int month, int day, int hour, int minute, int second, int frac = 0,
                int tzMinutes = 0);
  int set_value(int64_t seconds);
  void display(std::ostream& os) const override;

 protected:
  VEXASNTimeString(unsigned tag, VEXASNSecurityType s) : VEXASNOctetString(tag, s) {}
  int check_contents(const uint8_t* p, size_t n) const override;
  // Parses the contents into fields; 0, BAD_TIME or INVALID_DATE.
  virtual int parse(const uint8_t* p, size_t n, struct tm& t) const = 0;
  virtual bool year_in_range(int year) const = 0;
  virtual void format(const struct tm& t, VEXASNBuffer& out) const = 0;
};

class VEXASNUTCTime : public VEXASNTimeString {
 public:
  explicit VEXASNUTCTime(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  const char* getInstanceName() const override { return "VEXASNUTCTime"; }

 protected:
  int parse(const uint8_t* p, size_t n, struct tm& t) const override;
  bool year_in_range(int year) const override { return year >= 1950 && year <= 2049; }
  void format(const struct tm& t, VEXASNBuffer& out) const override;
};

class VEXASNGeneralizedTime : public VEXASNTimeString {
 public:
  explicit VEXASNGeneralizedTime(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  const char* getInstanceName() const override { return "VEXASNGeneralizedTime"; }

 protected:
  int parse(const uint8_t* p, size_t n, struct tm& t) const override;
  bool year_in_range(int year) const override { return year >= 1 && year <= 9999; }
  void format(const struct tm& t, VEXASNBuffer& out) const override;
};

// Time ::= CHOICE { utcTime UTCTime, generalTime GeneralizedTime }
class VEXASNTime : public VEXASNChoice {
 public:
  explicit VEXASNTime(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNTime() override;
  int get_value(int64_t& seconds) const;
  int get_value(struct tm& t) const;
  const char* getInstanceName() const override { return "VEXASNTime"; }

  VEXASNUTCTime utcTime;
  VEXASNGeneralizedTime generalTime;
};

class VEXASNPelorTime : public VEXASNTime {
 public:
  explicit VEXASNPelorTime(VEXASNSecurityType s = VEXASN_SECURITY_NONE) : VEXASNTime(s) {}
  using VEXASNTime::get_value;
  // Chooses UTCTime for 1950-2049 and GeneralizedTime otherwise.
  int set_value(int64_t seconds);
  int set_value(const struct tm& t);
  int set_now();
  int add_seconds(int64_t delta);
  int add_hours(int64_t hours) { return add_seconds(hours * 3600); }
  // -1, 0, 1 by time; BAD_VALUE/NO_VALUE in *status when a value is unset.
  int compare(const VEXASNPelorTime& other, int* status = nullptr) const;
  using VEXASNTime::compare;
  const char* getInstanceName() const override { return "VEXASNPelorTime"; }
};

// Calendar helpers (proleptic Gregorian, UTC).
namespace VEXASNTimeUtil {
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_seconds(int64_t seconds, struct tm& t);
int64_t seconds_from_tm(const struct tm& t);
bool valid_date(int year, int month, int day, int hour, int minute, int second);
}  // namespace VEXASNTimeUtil
