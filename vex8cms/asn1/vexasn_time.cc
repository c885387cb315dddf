// UTCTime, GeneralizedTime, the Time CHOICE and VEXASNPelorTime.
#include <ostream>

#include "vexasntime.h"

using namespace VEXASNStatus;

// Counts days from 1970-01-01 in the Gregorian calendar, with years that start in March so that
// the leap day comes last. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080;
// 4 * 146097 + 135080 - 719468 = 0.
int64_t VEXASNTimeUtil::days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division in C++ truncates toward zero, so negative years are shifted first to round down. Year
  // -1 gives era -1 and yoe 399, which keeps yoe in 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Adding -3 to the unsigned m relies on wraparound: March gives 0, and January and February give
  // 10 and 11.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil plus the time of day, with the same March-based years. It works in
// UTC and leaves the remaining fields of t at zero.
void VEXASNTimeUtil::civil_from_seconds(int64_t s, struct tm& t) {
  // Rounds down for times before 1970 so that rem stays in 0 to 86399. s = -1 gives days = -1 and
  // rem = 86399, which is 23:59:59 on 1969-12-31.
  int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  int64_t rem = s - days * 86400;
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. For doe = 135080 this is (135080 - 92 + 3 - 0)
  // / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  t = {};
  // January and February belong to the previous March-based year, so one is added back for them.
  t.tm_year = static_cast<int>(y + (m <= 2) - 1900);
  t.tm_mon = static_cast<int>(m) - 1;
  t.tm_mday = static_cast<int>(d);
  t.tm_hour = static_cast<int>(rem / 3600);
  t.tm_min = static_cast<int>((rem % 3600) / 60);
  t.tm_sec = static_cast<int>(rem % 60);
  // Adding 11, which is 4 + 7, keeps the sum positive for negative days. Day 0 gives 4, Thursday,
  // and day -1 gives 3, Wednesday.
  t.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
}

// Reads the fields as UTC, without the local zone or daylight saving that mktime would apply. The
// long long constants keep the products from being computed in int.
int64_t VEXASNTimeUtil::seconds_from_tm(const struct tm& t) {
  return days_from_civil(t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1),
                         static_cast<unsigned>(t.tm_mday)) * 86400 +
         t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

bool VEXASNTimeUtil::valid_date(int year, int month, int day, int hour, int minute, int second) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes kDays. Second 60 is refused, so leap seconds cannot be
  // represented.
  if (month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59)
    return false;
  // Century years need a multiple of 400: 2000 has a 29 February and 1900 does not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int dim = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= dim;
}

namespace {
// Callers pass two or four digits, so v cannot overflow. After a false return v holds a partial
// number and must not be used.
bool digits(const uint8_t* p, size_t n, int& v) {
  v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  return true;
}

// Reads ten bytes, MMDDHHMMSS, without a length of its own, so the parse methods must check theirs
// first. Non-digits give BAD_TIME, while well-formed but impossible dates such as 0230 give
// INVALID_DATE.
int fields(const uint8_t* p, int year, struct tm& t) {
  int mo, d, h, mi, s;
  if (!digits(p, 2, mo) || !digits(p + 2, 2, d) || !digits(p + 4, 2, h) ||
      !digits(p + 6, 2, mi) || !digits(p + 8, 2, s))
    return BAD_TIME;
  if (!VEXASNTimeUtil::valid_date(year, mo, d, h, mi, s)) return INVALID_DATE;
  t = {};
  t.tm_year = year - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return OK;
}

void put2(VEXASNBuffer& out, int v) {
  out.append(static_cast<uint8_t>('0' + (v / 10) % 10));
  out.append(static_cast<uint8_t>('0' + v % 10));
}
}  // namespace

// Contents count as valid exactly when parse accepts them, so the checks on form and calendar live
// in one place per time type.
int VEXASNTimeString::check_contents(const uint8_t* p, size_t n) const {
  struct tm t;
  return parse(p, n, t);
}

int VEXASNTimeString::get_value(struct tm& t) const {
  if (!is_present()) return NO_VALUE;
  return parse(value_.data(), value_.length(), t);
}

int VEXASNTimeString::get_value(int64_t& seconds) const {
  struct tm t;
  int rc = get_value(t);
  if (rc == 0) seconds = VEXASNTimeUtil::seconds_from_tm(t);
  return rc;
}

int VEXASNTimeString::set_value(int year, int month, int day, int hour, int minute, int second,
                                int frac, int tzMinutes) {
  // The stored form has whole seconds in UTC, so a fraction or zone offset is refused instead of
  // being dropped silently.
  if (frac != 0 || tzMinutes != 0) return BAD_PARAMETER;
  // Two-digit years are widened for UTCTime alone, with the same cutoff as in parse: 49 becomes
  // 2049 and 50 becomes 1950. For GeneralizedTime the year 49 stays 49.
  if (tag_ == VEXASNTag::UTC_TIME && year >= 0 && year < 100) year += year < 50 ? 2000 : 1900;
  if (!year_in_range(year) || !VEXASNTimeUtil::valid_date(year, month, day, hour, minute, second))
    return INVALID_DATE;
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  VEXASNBuffer b;
  format(t, b);
  return set_contents(b.data(), b.length());
}

int VEXASNTimeString::set_value(int64_t seconds) {
  struct tm t;
  VEXASNTimeUtil::civil_from_seconds(seconds, t);
  return set_value(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

void VEXASNTimeString::display(std::ostream& os) const { os << value_.view(); }

VEXASNUTCTime::VEXASNUTCTime(VEXASNSecurityType s) : VEXASNTimeString(VEXASNTag::UTC_TIME, s) {}

int VEXASNUTCTime::parse(const uint8_t* p, size_t n, struct tm& t) const {
  // DER: YYMMDDHHMMSSZ exactly.
  if (n != 13 || p[12] != 'Z') return BAD_TIME;
  int yy;
  if (!digits(p, 2, yy)) return BAD_TIME;
  // The length test above guarantees the ten bytes that fields reads from p + 2.
  return fields(p + 2, yy < 50 ? 2000 + yy : 1900 + yy, t);
}

void VEXASNUTCTime::format(const struct tm& t, VEXASNBuffer& out) const {
  // The century is lost here and parse restores it by the cutoff at 50, so a round trip holds for
  // 1950 to 2049.
  put2(out, (t.tm_year + 1900) % 100);
  put2(out, t.tm_mon + 1);
  put2(out, t.tm_mday);
  put2(out, t.tm_hour);
  put2(out, t.tm_min);
  put2(out, t.tm_sec);
  out.append(uint8_t{'Z'});
}

VEXASNGeneralizedTime::VEXASNGeneralizedTime(VEXASNSecurityType s)
    : VEXASNTimeString(VEXASNTag::GENERALIZED_TIME, s) {}

int VEXASNGeneralizedTime::parse(const uint8_t* p, size_t n, struct tm& t) const {
  // DER: YYYYMMDDHHMMSS[.fff]Z, fraction without trailing zeros.
  if (n < 15 || p[n - 1] != 'Z') return BAD_TIME;
  if (n > 15) {
    // A fraction needs the point and at least one digit, hence 17 bytes or more:
    // "20240101000000.5Z" is the shortest form. Length 16 leaves no room for a digit.
    if (n < 17 || p[14] != '.' || p[n - 2] == '0') return BAD_TIME;
    for (size_t i = 15; i + 1 < n; ++i)
      if (p[i] < '0' || p[i] > '9') return BAD_TIME;
  }
  int year;
  if (!digits(p, 4, year)) return BAD_TIME;
  // The fraction has been checked but is not passed on, since struct tm has no field for it.
  return fields(p + 4, year, t);
}

void VEXASNGeneralizedTime::format(const struct tm& t, VEXASNBuffer& out) const {
  int y = t.tm_year + 1900;
  put2(out, y / 100);
  put2(out, y % 100);
  put2(out, t.tm_mon + 1);
  put2(out, t.tm_mday);
  put2(out, t.tm_hour);
  put2(out, t.tm_min);
  put2(out, t.tm_sec);
  out.append(uint8_t{'Z'});
}

// ---- Time CHOICE ----------------------------------------------------------------

VEXASNTime::VEXASNTime(VEXASNSecurityType s) : VEXASNChoice(s) {
  // The order of registration fixes the index in selected_: 0 for UTCTime and 1 for
  // GeneralizedTime. Both get_value methods and VEXASNPelorTime::set_value rely on these numbers.
  register_child(&utcTime);
  register_child(&generalTime);
}

VEXASNTime::~VEXASNTime() = default;

int VEXASNTime::get_value(int64_t& seconds) const {
  if (selected_ == 0) return utcTime.get_value(seconds);
  if (selected_ == 1) return generalTime.get_value(seconds);
  return NO_VALUE;
}

int VEXASNTime::get_value(struct tm& t) const {
  if (selected_ == 0) return utcTime.get_value(t);
  if (selected_ == 1) return generalTime.get_value(t);
  return NO_VALUE;
}

int VEXASNPelorTime::set_value(int64_t seconds) {
  struct tm t;
  VEXASNTimeUtil::civil_from_seconds(seconds, t);
  return set_value(t);
}

int VEXASNPelorTime::set_value(const struct tm& t) {
  int year = t.tm_year + 1900;
  // X.509 profiles (RFC 5280) use UTCTime through 2049 and GeneralizedTime from 2050. Years before
  // 1950 also need the four-digit form.
  unsigned alt = (year >= 1950 && year <= 2049) ? 0 : 1;
  VEXASNTimeString& target = alt == 0 ? static_cast<VEXASNTimeString&>(utcTime)
                                      : static_cast<VEXASNTimeString&>(generalTime);
  int rc = target.set_value(year, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  if (rc != 0) return rc;
  // Selected after the member has taken its value, so a refused date leaves the earlier choice in
  // place.
  return select(alt);
}

int VEXASNPelorTime::set_now() {
  std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return INVALID_DATE;
  return set_value(static_cast<int64_t>(now));
}

int VEXASNPelorTime::add_seconds(int64_t delta) {
  int64_t s;
  int rc = get_value(s);
  if (rc != 0) return rc;
  // Goes through set_value so that the alternative is chosen anew: one second added to 2049-12-31
  // 23:59:59 moves the value from UTCTime to GeneralizedTime.
  return set_value(s + delta);
}

// Compares points in time, so the two alternatives can be mixed; fractions of a second do not
// count. A return of 0 means either equal or unreadable, and status tells the two apart.
int VEXASNPelorTime::compare(const VEXASNPelorTime& other, int* status) const {
  int64_t a = 0, b = 0;
  int rc = get_value(a);
  if (rc == 0) rc = other.get_value(b);
  if (status != nullptr) *status = rc;
  if (rc != 0) return 0;
  return a < b ? -1 : a > b ? 1 : 0;
}
