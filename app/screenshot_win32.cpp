// update_screenshot [--language CODE] [--state start|download|unpack|wait|swap]
//                   [--describe FILE] [--press enter|escape]
//
// Shows the updater's Windows window as this build does, in one of its states, for
// documentation, demos and the window's tests; the picture itself is taken from outside
// (ImageMagick's import). The window is shown with its start text (start), after a run
// that failed to download (download) or to unpack (unpack), during a run that goes on until
// the user ends it (wait), or after a run that ended in its swap with a rollback (swap; the
// run presses Escape during the swap, which must not end it). The run here is a stand-in
// that only drives the window's display: no network, no files.
//
// Once the window shows its state, --describe writes what it shows as JSON (its frame,
// client area, style, DPI and colours; each control's text, place, focus and state), and
// --press then presses a key on the focused control. The program ends as the updater does,
// by the button, a key or the close box, with the updater's exit status.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/BuildSettings.h"
#include "app/Win32Window.h"
#include "platform/Process.h"

namespace {

std::string Quoted(const std::string& Text) {
  std::string out = "\"";
  for (const char c : Text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Rect(const RECT& R) {
  return "{\"left\": " + std::to_string(R.left) + ", \"top\": " + std::to_string(R.top) +
         ", \"width\": " + std::to_string(R.right - R.left) +
         ", \"height\": " + std::to_string(R.bottom - R.top) + "}";
}

// A control's place in the window's client area.
RECT ClientRectOf(HWND Control, HWND Parent) {
  RECT r;
  ::GetWindowRect(Control, &r);
  ::MapWindowPoints(HWND_DESKTOP, Parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string Colour(COLORREF C) {
  return "[" + std::to_string(GetRValue(C)) + ", " + std::to_string(GetGValue(C)) + ", " +
         std::to_string(GetBValue(C)) + "]";
}

std::string Control(HWND Control, HWND Parent) {
  RECT screen;
  ::GetWindowRect(Control, &screen);
  return "{\"text\": " + Quoted(TForm1::TextOf(Control)) +
         ", \"rect\": " + Rect(ClientRectOf(Control, Parent)) + ", \"screen\": " + Rect(screen) +
         ", \"visible\": " + (::IsWindowVisible(Control) ? "true" : "false") +
         ", \"enabled\": " + (::IsWindowEnabled(Control) ? "true" : "false") +
         ", \"focused\": " + (::GetFocus() == Control ? "true" : "false") + "}";
}

bool Describe(const TForm1& Form, const std::string& Path) {
  const HWND window = Form.Handle;
  RECT frame, client;
  ::GetWindowRect(window, &frame);
  ::GetClientRect(window, &client);
  const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
  auto flag = [style](LONG_PTR Bit) { return (style & Bit) == Bit ? "true" : "false"; };
  LOGFONTW font{};
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(Form.Label1, WM_GETFONT, 0, 0)), sizeof font,
               &font);
  const HBRUSH background =
      reinterpret_cast<HBRUSH>(::GetClassLongPtrW(window, GCLP_HBRBACKGROUND));

  std::string json = "{\n";
  json += "  \"language\": " + Quoted(Form.Language) + ",\n";
  json += "  \"download_url\": " + Quoted(Form.DownloadUrl) + ",\n";
  json += "  \"dpi\": " + std::to_string(Form.Dpi()) + ",\n";
  json += "  \"caption\": " + Quoted(TForm1::TextOf(window)) + ",\n";
  json += "  \"frame\": " + Rect(frame) + ",\n";
  json += "  \"client\": " + Rect(client) + ",\n";
  json += std::string("  \"style\": {\"caption\": ") + flag(WS_CAPTION) +
          ", \"system_menu\": " + flag(WS_SYSMENU) + ", \"minimize_box\": " + flag(WS_MINIMIZEBOX) +
          ", \"maximize_box\": " + flag(WS_MAXIMIZEBOX) +
          ", \"sizing_border\": " + flag(WS_THICKFRAME) + ", \"border\": " + flag(WS_BORDER) +
          "},\n";
  json +=
      "  \"background_is_button_face\": " +
      std::string(background == reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1) ? "true" : "false") +
      ",\n";
  json += "  \"button_face\": " + Colour(::GetSysColor(COLOR_BTNFACE)) + ",\n";
  json += "  \"font\": {\"face\": " + Quoted(Utf8Of(font.lfFaceName)) +
          ", \"height\": " + std::to_string(font.lfHeight) + "},\n";
  json += "  \"label\": " + Control(Form.Label1, window) + ",\n";
  json += "  \"button\": " + Control(Form.Button1, window) + ",\n";
  json += "  \"progress\": " + Control(Form.ProgressBar1, window) + "\n";
  json += "}\n";
  // Written whole under another name first, so that a reader never sees half of it.
  const std::string partial = Path + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << json;
    if (!out.flush()) return false;
  }
  return ::MoveFileExW(WindowText(partial).c_str(), WindowText(Path).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}

// Handles what the window has waiting until its queue is empty, as the run does while it
// works.
void Settle(const TRunHooks& Hooks) {
  do {
    Hooks.ProcessEvents();
    ::Sleep(1);
  } while (HIWORD(::GetQueueStatus(QS_ALLINPUT)) != 0);
}

void Press(HWND Window, WPARAM Key) {
  ::PostMessageW(Window, WM_KEYDOWN, Key, 1);
  ::PostMessageW(Window, WM_KEYUP, Key, 1 | (1u << 30) | (1u << 31));
}

struct TOptions {
  std::string Language = vl::BuildLanguage();
  std::string State = "start";
  std::string DescribePath;
  WPARAM Key = 0;
};

bool Parse(const std::vector<std::string>& Args, TOptions& Options) {
  for (std::size_t i = 1; i < Args.size(); ++i) {
    const std::string& name = Args[i];
    if (i + 1 >= Args.size()) return false;
    const std::string& value = Args[++i];
    if (name == "--language") {
      Options.Language = value;
    } else if (name == "--state") {
      if (value != "start" && value != "download" && value != "unpack" && value != "wait" &&
          value != "swap")
        return false;
      Options.State = value;
    } else if (name == "--describe") {
      Options.DescribePath = value;
    } else if (name == "--press") {
      if (value == "enter")
        Options.Key = VK_RETURN;
      else if (value == "escape")
        Options.Key = VK_ESCAPE;
      else
        return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!Parse(vl::ProgramArguments(argc, argv), options)) {
    std::fprintf(stderr,
                 "usage: update_screenshot [--language CODE] "
                 "[--state start|download|unpack|wait|swap] [--describe FILE] "
                 "[--press enter|escape]\n");
    return 2;
  }

  TForm1* shown = nullptr;
  bool described = false;
  // Says what the window shows, once, and presses the key asked for.
  auto settled = [&] {
    if (described) return true;
    described = true;
    if (!options.DescribePath.empty() && !Describe(*shown, options.DescribePath)) {
      std::fprintf(stderr, "cannot write %s\n", options.DescribePath.c_str());
      return false;
    }
    if (options.Key) Press(::GetFocus() ? ::GetFocus() : shown->Handle, options.Key);
    return true;
  };

  TFormSettings settings;
  settings.Language = options.Language;
  settings.DownloadUrl = vl::BuildDownloadUrl();
  const std::string state = options.State;
  if (state != "start") {
    settings.Run = [&](vl::TZipArchiver&, const TRunHooks& Hooks) {
      Hooks.OnProgress(vl::TRunPhase::Download, -1);
      Settle(Hooks);
      if (state == "download") return vl::TRunEnd::DownloadFailed;
      Hooks.OnProgress(vl::TRunPhase::Download, 500);
      Hooks.OnProgress(vl::TRunPhase::Unpack, 700);
      Settle(Hooks);
      if (state == "unpack") return vl::TRunEnd::UnpackFailed;
      if (state == "swap") {
        Hooks.OnProgress(vl::TRunPhase::Swap, 900);
        // Escape and the button during the swap: neither may end the run.
        Press(Hooks.Owner, VK_ESCAPE);
        ::PostMessageW(Hooks.Owner, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        Settle(Hooks);
        return vl::TRunEnd::UnpackFailed;
      }
      // wait: the run goes on until the user ends it.
      ::UpdateWindow(Hooks.Owner);
      if (!settled()) return vl::TRunEnd::UnpackFailed;
      for (;;) {
        Hooks.ProcessEvents();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      }
    };
  }
  TForm1 form(settings);
  shown = &form;
  form.Show();
  // The window's state settles once the run has ended (or at once without one): what it
  // shows is said after the window has been drawn that way.
  while (settings.Run && !form.LastRunEnd && !form.Ended()) {
    MSG message;
    if (::GetMessageW(&message, nullptr, 0, 0) <= 0) break;
    if (!::IsDialogMessageW(form.Handle, &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  if (form.Ended()) return form.ExitStatus();
  ::UpdateWindow(form.Handle);
  if (!settled()) return 1;
  return form.RunMessageLoop();
}
