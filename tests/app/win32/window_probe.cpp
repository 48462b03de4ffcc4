// window_probe --describe FILE [--not TEXT] [--press]
//
// Looks at the updater's window from outside, in the same session, as another program
// would: finds the top-level window of class TForm1, waits (up to 60 seconds) until its
// line of text is no longer TEXT, writes what it shows as JSON (caption, the label's and
// the button's texts, whether the button is enabled and the progress bar shown) and, with
// --press, presses its button. Exit status 0 once described (and pressed), 1 when no such
// window showed, 2 for a wrong command line.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/Win32Window.h"
#include "platform/Process.h"

namespace {

std::string TextOf(HWND Window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(Window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(Window, text.data(), static_cast<int>(text.size()))));
  return Utf8Of(text);
}

std::string Quoted(const std::string& Text) {
  std::string out = "\"";
  for (const char c : Text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"";
}

const char* Flag(bool Value) {
  return Value ? "true" : "false";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = vl::ProgramArguments(argc, argv);
  std::string describe, notText;
  bool press = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--press") {
      press = true;
    } else if (args[i] == "--describe" && i + 1 < args.size()) {
      describe = args[++i];
    } else if (args[i] == "--not" && i + 1 < args.size()) {
      notText = args[++i];
    } else {
      describe.clear();
      break;
    }
  }
  if (describe.empty()) {
    std::fprintf(stderr, "usage: window_probe --describe FILE [--not TEXT] [--press]\n");
    return 2;
  }

  HWND form = nullptr, label = nullptr, button = nullptr, progress = nullptr;
  for (int waited = 0; waited < 60000; waited += 100, ::Sleep(100)) {
    form = ::FindWindowW(L"TForm1", nullptr);
    if (!form) continue;
    label = ::FindWindowExW(form, nullptr, L"Static", nullptr);
    button = ::FindWindowExW(form, nullptr, L"Button", nullptr);
    progress = ::FindWindowExW(form, nullptr, L"msctls_progress32", nullptr);
    if (label && button && progress && TextOf(label) != notText) break;
  }
  if (!form || !label || !button || !progress) return 1;

  const std::string json = "{\"caption\": " + Quoted(TextOf(form)) +
                           ", \"label\": " + Quoted(TextOf(label)) +
                           ", \"button\": " + Quoted(TextOf(button)) +
                           ", \"button_enabled\": " + Flag(::IsWindowEnabled(button)) +
                           ", \"progress_shown\": " + Flag(::IsWindowVisible(progress)) + "}\n";
  {
    std::ofstream out(describe + ".part", std::ios::binary | std::ios::trunc);
    out << json;
    if (!out.flush()) return 1;
  }
  if (!::MoveFileExW(WindowText(describe + ".part").c_str(), WindowText(describe).c_str(),
                     MOVEFILE_REPLACE_EXISTING))
    return 1;
  // As a click does: the button tells its window it was pressed.
  if (press) ::PostMessageW(button, BM_CLICK, 0, 0);
  return 0;
}
