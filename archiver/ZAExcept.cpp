/*
 * Builds the text and codes of EZAException. Compose maps the native error to an error code
 * through NativeErrorMap, TemplateFor picks the message template, FormatTemplate fills its "%s"
 * places, and the archiver's name and the zero-padded native number are added around it. The
 * public constructors delegate to the private one, so that message and ErrorCode come from a
 * single lookup.
 */
#include "archiver/ZAExcept.h"

#include <cstdio>

#include "archiver/ZAConst.h"
#include "archiver/ZipArchiver.h"

namespace vl {
namespace {

// A code within ErrorMessages picks its own template; only outside that range does the native
// error choose a dedicated message, with ErrorMessages[0] as the last resort.
std::string_view TemplateFor(std::int32_t NativeError, std::int32_t Code) {
  if (Code >= 0 && Code < static_cast<std::int32_t>(ErrorMessages.size())) {
    return ErrorMessages[static_cast<size_t>(Code)];
  }
  switch (NativeError) {
    case neOutsideDestination:
      return MsgOutsideDestination;
    case neNameTooLong:
      return MsgNameTooLong;
    case neWriteFailed:
      return MsgWriteFailed;
    case neUnsupported:
      return MsgUnsupported;
    case neZip64Entry:
      return MsgZip64Entry;
    case neZip64EndRecord:
      return MsgZip64EndRecord;
    case neBadName:
      return MsgBadName;
    default:
      return ErrorMessages[0];
  }
}

std::string_view NameOf(const TZABaseArchiver* Archiver) {
  return Archiver != nullptr ? std::string_view(Archiver->Name) : std::string_view();
}

}  // namespace

// Each "%s" consumes one argument even when none are left, so "%s in %s" with {"a"} gives "a in ".
// A lone "%" is copied as it stands.
std::string FormatTemplate(std::string_view Template, const std::vector<std::string>& Args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < Template.size(); ++i) {
    if (Template[i] == '%' && i + 1 < Template.size() && Template[i + 1] == 's') {
      if (next < Args.size()) out += Args[next];
      ++next;
      ++i;
    } else {
      out.push_back(Template[i]);
    }
  }
  return out;
}

EZAException::TComposed EZAException::Compose(std::int32_t NativeError,
                                              const std::vector<std::string>* Args,
                                              std::string_view ArchiverName) {
  // The first matching pair wins; an unmapped native error keeps code 0.
  std::int32_t ErrorCode = 0;
  for (const auto& pair : NativeErrorMap) {
    if (pair.Native == NativeError) {
      ErrorCode = pair.Code;
      break;
    }
  }
  const std::string_view tmpl = TemplateFor(NativeError, ErrorCode);
  std::string text = Args != nullptr ? FormatTemplate(tmpl, *Args) : std::string(tmpl);
  if (!ArchiverName.empty()) text = std::string(ArchiverName) + ": " + text;
  // "%5d" with every blank turned into "0": 13 -> 00013, -7 -> 000-7.
  char code[16];
  std::snprintf(code, sizeof code, "%5d", static_cast<int>(NativeError));
  for (char* c = code; *c != '\0'; ++c) {
    if (*c == ' ') *c = '0';
  }
  return {text + " - Native error: " + code, ErrorCode};
}

EZAException::EZAException(TComposed Composed, std::int32_t Native)
    : std::runtime_error(Composed.Message), ErrorCode(Composed.ErrorCode), NativeError(Native) {}

EZAException::EZAException(std::int32_t Native, const TZABaseArchiver* Archiver)
    : EZAException(Compose(Native, nullptr, NameOf(Archiver)), Native) {}

EZAException::EZAException(std::int32_t Native, const std::vector<std::string>& Args,
                           const TZABaseArchiver* Archiver)
    : EZAException(Compose(Native, &Args, NameOf(Archiver)), Native) {
  // Only the first argument is kept, even when the template takes several.
  if (!Args.empty()) Argument = Args.front();
}

}  // namespace vl
