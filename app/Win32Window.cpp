#include "app/Win32Window.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>

#include "app/UpdateRun.h"
#include "platform/CodePage.h"

std::wstring WindowText(const std::string& Utf8) {
  const std::u16string text = vl::Utf8ToUtf16(Utf8);
  return std::wstring(text.begin(), text.end());
}

std::string Utf8Of(const std::wstring& Text) {
  return vl::Utf16ToUtf8(std::u16string(Text.begin(), Text.end()));
}

namespace {

constexpr wchar_t kClassName[] = L"TForm1";
// The window's style: a single fixed border, a caption with the system menu and the close
// box, and no minimise or maximise box.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;
constexpr int kLeft = 361;
constexpr int kTop = 181;
// Posted once the window is on the screen: the run starts from the message loop.
constexpr UINT kStartRun = WM_APP + 1;
constexpr int kButton1Id = IDOK;
// The run asks for messages far more often than the window needs them handled.
constexpr ULONGLONG kPumpInterval = 10;

// Functions of newer Windows versions, looked up so that the program still starts on the
// older ones the manifest names; each falls back to what those versions offer.
template <typename F>
F SystemFunction(const wchar_t* Module, const char* Name) {
  const HMODULE module = ::GetModuleHandleW(Module);
  if (!module) return nullptr;
  // Through void (*)(), which converts to any function pointer type without a warning.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(module, Name)));
}

UINT DpiOf(HWND Window) {
  using TGetDpiForWindow = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow =
      SystemFunction<TGetDpiForWindow>(L"user32.dll", "GetDpiForWindow");
  if (getDpiForWindow) {
    if (const UINT dpi = getDpiForWindow(Window); dpi != 0) return dpi;
  }
  const HDC dc = ::GetDC(Window);
  const int dpi = dc ? ::GetDeviceCaps(dc, LOGPIXELSY) : USER_DEFAULT_SCREEN_DPI;
  if (dc) ::ReleaseDC(Window, dc);
  return static_cast<UINT>(dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI);
}

RECT FrameFor(const RECT& Client, UINT Dpi) {
  using TAdjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi =
      SystemFunction<TAdjust>(L"user32.dll", "AdjustWindowRectExForDpi");
  RECT frame = Client;
  if (!adjustForDpi || !adjustForDpi(&frame, kStyle, FALSE, kExStyle, Dpi))
    ::AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  return frame;
}

std::wstring TextOfWindow(HWND Window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(Window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(Window, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace

TForm1::TForm1(TFormSettings Settings) : FSettings(std::move(Settings)) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &TForm1::WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
  // The desktop's button-face colour.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kClassName;
  // A second window of the process finds the class registered already.
  ::RegisterClassExW(&windowClass);

  // Placed at its position, not centred; sized once its DPI is known.
  Handle = ::CreateWindowExW(kExStyle, kClassName, L"", kStyle, kLeft, kTop, 0, 0, nullptr, nullptr,
                             instance, this);
  if (!Handle) throw std::runtime_error("the window cannot be created");
  Label1 = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0,
                             0, 0, Handle, nullptr, instance, nullptr);
  // The only control that takes the focus; Enter and Escape reach it through the dialog
  // keys of the message loop.
  Button1 = ::CreateWindowExW(
      0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0, Handle,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButton1Id)), instance, nullptr);
  ProgressBar1 = ::CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD, 0, 0, 0, 0, Handle, nullptr,
                                   instance, nullptr);
  if (!Label1 || !Button1 || !ProgressBar1) {
    ::DestroyWindow(Handle);
    throw std::runtime_error("the window's controls cannot be created");
  }
  ::SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, 1000);

  FPrompts.Owner = Handle;
  ZipArchiver1 = std::make_unique<vl::TZipArchiver>();
  vl::ConfigureUpdateArchiver(*ZipArchiver1, &FPrompts);

  FormCreate();
  Layout(DpiOf(Handle), nullptr);
}

TForm1::~TForm1() {
  ZipArchiver1.reset();  // before the prompts it points to
  if (Handle) {
    ::SetWindowLongPtrW(Handle, GWLP_USERDATA, 0);
    ::DestroyWindow(Handle);
  }
}

int TForm1::Scaled(int Pixels) const {
  return ::MulDiv(Pixels, static_cast<int>(FDpi), USER_DEFAULT_SCREEN_DPI);
}

void TForm1::Layout(UINT Dpi, const RECT* Suggested) {
  FDpi = Dpi;
  // "MS Sans Serif" 8 point, 11 pixels at 96 dots per inch. Its TrueType successor with
  // the same metrics, so that the text scales with the desktop's text size where the old
  // bitmap font would keep to its few fixed sizes.
  FFont.reset(::CreateFontW(-::MulDiv(8, static_cast<int>(Dpi), 72), 0, 0, 0, FW_NORMAL, FALSE,
                            FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                            DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Microsoft Sans Serif"));
  for (const HWND control : {Label1, Button1, ProgressBar1})
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(FFont.get()), FALSE);

  const RECT client{0, 0, Scaled(420), Scaled(146)};
  const RECT frame = FrameFor(client, Dpi);
  // At the start the frame goes to its place; when the window moves to a monitor of
  // another DPI, it stays where the system puts it.
  const int left = Suggested ? Suggested->left : kLeft;
  const int top = Suggested ? Suggested->top : kTop;
  ::SetWindowPos(Handle, nullptr, left, top, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetWindowPos(Button1, nullptr, Scaled(184), Scaled(88), Scaled(75), Scaled(25),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetWindowPos(ProgressBar1, nullptr, Scaled(104), Scaled(56), Scaled(212), Scaled(16),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  SetLabelText(TextOf(Label1));
}

void TForm1::SetLabelText(const std::string& Text) {
  // One line that grows with its text.
  const std::wstring text = WindowText(Text);
  SIZE size{0, 0};
  if (const HDC dc = ::GetDC(Label1)) {
    const HGDIOBJ old = ::SelectObject(dc, FFont.get());
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(Label1, dc);
  }
  ::SetWindowPos(Label1, nullptr, Scaled(104), Scaled(32), size.cx,
                 std::max<int>(Scaled(13), size.cy), SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetWindowTextW(Label1, text.c_str());
  // The whole line again: a static control repaints only what its new size uncovered.
  ::RedrawWindow(Label1, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

std::string TForm1::TextOf(HWND Window) {
  return Utf8Of(TextOfWindow(Window));
}

void TForm1::FormCreate() {
  Language = FSettings.Language;
  const vl::TUpdateTexts& texts = vl::TextsFor(Language);
  ::SetWindowTextW(Handle, WindowText(texts.Caption).c_str());
  DownloadUrl =
      FSettings.DownloadUrl.empty() ? vl::LanguageDownloadUrl(Language) : FSettings.DownloadUrl;
  ::SetWindowTextW(Button1, WindowText(texts.Button).c_str());
  ::SetWindowTextW(Label1, WindowText(texts.Label).c_str());
}

void TForm1::Show() {
  if (FShown) return;
  FShown = true;
  ::ShowWindow(Handle, SW_SHOWNORMAL);
  ::UpdateWindow(Handle);
  ::SetFocus(Button1);
  // The run starts once the message loop has the window drawn, so that the window shows
  // its start text and answers its button while the run waits.
  if (FSettings.Run) ::PostMessageW(Handle, kStartRun, 0, 0);
}

void TForm1::ShowProgress(vl::TRunPhase Phase, int Permille) {
  if (Permille < 0) {
    // No length announced yet: a bar that runs without a position.
    if (!FMarquee) {
      FMarquee = true;
      ::SetWindowLongPtrW(ProgressBar1, GWL_STYLE,
                          ::GetWindowLongPtrW(ProgressBar1, GWL_STYLE) | PBS_MARQUEE);
      ::SendMessageW(ProgressBar1, PBM_SETMARQUEE, TRUE, 30);
    }
  } else {
    if (FMarquee) {
      FMarquee = false;
      ::SendMessageW(ProgressBar1, PBM_SETMARQUEE, FALSE, 0);
      ::SetWindowLongPtrW(ProgressBar1, GWL_STYLE,
                          ::GetWindowLongPtrW(ProgressBar1, GWL_STYLE) & ~PBS_MARQUEE);
      ::SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, 1000);
    }
    FPermille = std::clamp(Permille, FPermille, 1000);
    ::SendMessageW(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(FPermille), 0);
  }
  ::ShowWindow(ProgressBar1, SW_SHOWNA);
  // The swap must not be cut: the button says so until the run has ended.
  if (Phase == vl::TRunPhase::Swap && !FSwapping) {
    FSwapping = true;
    ::EnableWindow(Button1, FALSE);
  }
}

int TForm1::ExitStatus() const {
  return vl::ExitStatusOf(LastRunEnd.value_or(vl::TRunEnd::Cancelled));
}

void TForm1::PumpForRun() {
  const ULONGLONG now = ::GetTickCount64();
  if (FLastPump == 0 || now - FLastPump >= kPumpInterval) {
    ProcessMessages();
    FLastPump = now;
  }
  if (FClosing && !FSwapping) throw vl::ERunCancelled();
}

void TForm1::FormShow() {
  FRunning = true;
  TRunHooks hooks;
  hooks.Owner = Handle;
  hooks.ProcessEvents = [this] { PumpForRun(); };
  hooks.OnProgress = [this](vl::TRunPhase Phase, int Permille) { ShowProgress(Phase, Permille); };
  vl::TRunEnd end = vl::TRunEnd::UnpackFailed;
  // Nothing may pass through the system's code that called the window: a run that throws
  // has not put the new version in place.
  try {
    end = FSettings.Run(*ZipArchiver1, hooks);
  } catch (const vl::ERunCancelled&) {
    end = vl::TRunEnd::Cancelled;
  } catch (...) {
    end = vl::TRunEnd::UnpackFailed;
  }
  FRunning = false;
  ::ShowWindow(ProgressBar1, SW_HIDE);
  FSwapping = false;
  ::EnableWindow(Button1, TRUE);
  LastRunEnd = end;

  const std::string text = vl::WindowTextFor(end, Language);
  if (!text.empty() && !FClosing && !FCloseAfterRun) {
    SetLabelText(text);
    ::SetFocus(Button1);
    return;
  }
  // Installed, cancelled, or closed while the swap ran: the program ends.
  EndApplication();
}

void TForm1::Button1Click() {
  Close();
}

void TForm1::Close() {
  if (FSwapping) {
    // The window closes once the swap has finished or been rolled back.
    FCloseAfterRun = true;
    return;
  }
  FClosing = true;
  // A run under way sees the wish at its next look at the messages, and ends.
  if (!FRunning) EndApplication();
}

void TForm1::EndApplication() {
  if (FEnded) return;
  FEnded = true;
  ::ShowWindow(Handle, SW_HIDE);
  ::PostQuitMessage(ExitStatus());
}

void TForm1::ProcessMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Left for the message loop that waits for it.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    if (!::IsDialogMessageW(Handle, &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
}

int TForm1::RunMessageLoop() {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!::IsDialogMessageW(Handle, &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return ExitStatus();
}

LRESULT CALLBACK TForm1::WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(LParam);
    ::SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(Window, GWLP_USERDATA));
  if (!form || !form->Handle) return ::DefWindowProcW(Window, Message, WParam, LParam);
  return form->HandleMessage(Message, WParam, LParam);
}

LRESULT TForm1::HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_COMMAND:
      // The button, Enter (IDOK) and Escape (IDCANCEL) alike; not while the button is
      // disabled.
      if ((LOWORD(WParam) == kButton1Id || LOWORD(WParam) == IDCANCEL) &&
          HIWORD(WParam) == BN_CLICKED && ::IsWindowEnabled(Button1)) {
        Button1Click();
        return 0;
      }
      break;
    case WM_CLOSE:
      Close();
      return 0;
    case WM_CTLCOLORSTATIC: {
      const HDC dc = reinterpret_cast<HDC>(WParam);
      ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
      ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_DPICHANGED:
      Layout(HIWORD(WParam), reinterpret_cast<const RECT*>(LParam));
      return 0;
    case kStartRun:
      if (!FEnded) FormShow();
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(Handle, Message, WParam, LParam);
}
