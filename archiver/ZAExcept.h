// EZAException: every failure that the archiver detects itself.
#pragma once

#include <cstdint>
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
