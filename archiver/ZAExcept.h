// EZAException: every failure that the archiver detects itself.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

class TZABaseArchiver;

class EZAException : public std::runtime_error {
 public:
  // Message from the template of NativeError's code, without arguments. Archiver may be
  // null; when it has a name, the message starts with "Name: ".
  EZAException(std::int32_t NativeError, const TZABaseArchiver* Archiver);
  // The same with the template's "%s" places filled from Args, in order.
  EZAException(std::int32_t NativeError, const std::vector<std::string>& Args,
               const TZABaseArchiver* Archiver);

  std::int32_t ErrorCode;
  std::int32_t NativeError;

  // The causes, for a program that words its own messages; the message stays as
  // composed. Argument: the text of the template's "%s" (a name or a path), empty when it
  // has none. SystemError: the system's error number (errno) behind a failure of the
  // file layer, 0 when there is none.
  std::string Argument;
  std::int32_t SystemError = 0;
  // Data that failed its check (native error 8): the CRC-32 and size that the central
  // directory records, those of what the data gave, and whether the data was refused
  // whatever it gave (a WinZip AES authentication code that does not match).
  struct TCheckFailure {
    std::uint32_t ExpectedCrc = 0;
    std::uint32_t ActualCrc = 0;
    std::int64_t ExpectedSize = 0;
    std::int64_t ActualSize = 0;
    bool Refused = false;
  };
  std::optional<TCheckFailure> Check;

 private:
  struct TComposed {
    std::string Message;
    std::int32_t ErrorCode;
  };
  static TComposed Compose(std::int32_t NativeError, const std::vector<std::string>* Args,
                           std::string_view ArchiverName);
  EZAException(TComposed Composed, std::int32_t NativeError);
};

// Replaces each "%s" of Template with the next of Args ("" when they run out).
std::string FormatTemplate(std::string_view Template, const std::vector<std::string>& Args);

}  // namespace vl
