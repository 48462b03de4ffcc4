// Times that the POSIX and Windows file services share: the MS-DOS date-time's fields,
// 100-nanosecond file times, and an entry's time as a file time.
#include "platform/FileSystem.h"

namespace vl {
namespace {

// Month 1 is January. The systems' conversions would roll a day beyond the month's end
// into the next month, so such a date is refused before it gets there.
int DaysInMonth(int Year, int Month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  return Month == 2 && leap ? 29 : kDays[Month - 1];
}

}  // namespace

bool UnpackDosDateTime(std::int32_t DosDateTime, TDosDateTime& Fields) {
  const auto v = static_cast<std::uint32_t>(DosDateTime);
  const unsigned date = v >> 16, time = v & 0xFFFF;
  TDosDateTime f{};
  f.Year = static_cast<int>((date >> 9) & 0x7F) + 1980;
  f.Month = static_cast<int>((date >> 5) & 0x0F);
  f.Day = static_cast<int>(date & 0x1F);
  f.Hour = static_cast<int>((time >> 11) & 0x1F);
  f.Minute = static_cast<int>((time >> 5) & 0x3F);
  f.Second = static_cast<int>((time & 0x1F) * 2);
  if (f.Month < 1 || f.Month > 12 || f.Day < 1 || f.Day > DaysInMonth(f.Year, f.Month) ||
      f.Hour > 23 || f.Minute > 59 || f.Second > 59) {
    return false;
  }
  Fields = f;
  return true;
}

std::int32_t PackDosDateTime(const TDosDateTime& Fields) {
  if (Fields.Year < 1980 || Fields.Year > 2107) return -1;
  const std::uint32_t date = (static_cast<std::uint32_t>(Fields.Year - 1980) << 9) |
                             (static_cast<std::uint32_t>(Fields.Month) << 5) |
                             static_cast<std::uint32_t>(Fields.Day);
  const std::uint32_t time = (static_cast<std::uint32_t>(Fields.Hour) << 11) |
                             (static_cast<std::uint32_t>(Fields.Minute) << 5) |
                             static_cast<std::uint32_t>(Fields.Second / 2);
  return static_cast<std::int32_t>((date << 16) | time);
}

bool FileSetDateFd(TNativeHandle Fd, std::int32_t DosDateTime) {
  return FileSetTimeFd(Fd, TEntryTime{DosDateTime, std::nullopt});
}

void FileTimeToUnix(TFileTime Time, std::int64_t& Seconds, std::int32_t& Nanoseconds) {
  const TFileTime since = Time - kFileTimeUnixEpoch;
  TFileTime whole = since / kFileTimeTicksPerSecond;
  TFileTime rest = since % kFileTimeTicksPerSecond;
  if (rest < 0) {
    --whole;
    rest += kFileTimeTicksPerSecond;
  }
  Seconds = whole;
  Nanoseconds = static_cast<std::int32_t>(rest * 100);
}

std::optional<TFileTime> EntryFileTime(const TEntryTime& Time) {
  if (Time.Exact) return Time.Exact;
  std::int64_t t = 0;
  if (!DosDateTimeToUnix(Time.DosDateTime, t)) return std::nullopt;
  return UnixToFileTime(t);
}

}  // namespace vl
