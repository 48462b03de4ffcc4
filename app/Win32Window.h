// The updater's window on Windows: one line of text, a button and a progress bar, drawn by
// the system's own controls. When it is first on the screen it starts the update run; a
// failure leaves it open with the failure text, and the button, Enter, Escape and the
// close box end the program.
#pragma once

// The build defines WIN32_LEAN_AND_MEAN, NOMINMAX and UNICODE for every Windows file.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "app/UpdateTexts.h"
#include "archiver/ZipArchiver.h"
#include "platform/DialogPrompts.h"

// UTF-8 to the UTF-16 text that the wide-character calls take, and back.
std::wstring WindowText(const std::string& Utf8);
std::string Utf8Of(const std::wstring& Text);

// What the window gives the run it starts.
struct TRunHooks {
  // The window, owner of any message the system shows while the run starts a program.
  HWND Owner = nullptr;
  // Handles the window's pending messages; throws vl::ERunCancelled once the user has
  // ended the program, except during the swap, which must not be cut.
  std::function<void()> ProcessEvents;
  // The run's progress, as TUpdateRun::OnProgress gives it.
  std::function<void(vl::TRunPhase Phase, int Permille)> OnProgress;
};

// The update run as the window starts it: with the window's archiver and hooks, to its end.
using TWindowRun = std::function<vl::TRunEnd(vl::TZipArchiver& Archiver, const TRunHooks& Hooks)>;

// What the window is built with.
struct TFormSettings {
  std::string Language;
  std::string DownloadUrl;  // empty: the address of the language
  TWindowRun Run;           // empty: no run; the window keeps its start text
};

class TForm1 {
 public:
  explicit TForm1(TFormSettings Settings);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Process-wide values of the window's unit.
  std::string Language;
  std::string DownloadUrl;

  // The window and its controls; the window owns the controls and the archiver.
  HWND Handle = nullptr;
  HWND Label1 = nullptr;
  HWND Button1 = nullptr;
  // Under the text while the run works, one bar over the whole run; hidden before and
  // after.
  HWND ProgressBar1 = nullptr;
  std::unique_ptr<vl::TZipArchiver> ZipArchiver1;

  void FormCreate();
  void FormShow();
  void Button1Click();

  // Puts the window on the screen with the focus on the button; the run starts from the
  // message loop once the window has been drawn.
  void Show();
  // Handles messages until the program ends; returns ExitStatus().
  int RunMessageLoop();
  // Handles the messages that are waiting, and returns.
  void ProcessMessages();

  // How the last update run ended; empty before the first.
  std::optional<vl::TRunEnd> LastRunEnd;
  // The program's exit status: that of the run's end, and that of a cancelled run when
  // the window closes before a run has ended.
  int ExitStatus() const;
  // True once the program has been told to end.
  bool Ended() const { return FEnded; }
  // The dots per inch the window is laid out for (96: the sizes as designed).
  UINT Dpi() const { return FDpi; }

  // The texts of a window or control, in UTF-8.
  static std::string TextOf(HWND Window);

 private:
  static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
  LRESULT HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam);
  int Scaled(int Pixels) const;
  void Layout(UINT Dpi, const RECT* Suggested);
  void SetLabelText(const std::string& Text);
  void ShowProgress(vl::TRunPhase Phase, int Permille);
  void PumpForRun();
  void Close();
  void EndApplication();

  struct TFontDeleter {
    void operator()(HFONT Font) const { ::DeleteObject(Font); }
  };

  TFormSettings FSettings;
  UINT FDpi = USER_DEFAULT_SCREEN_DPI;
  std::unique_ptr<std::remove_pointer_t<HFONT>, TFontDeleter> FFont;
  ULONGLONG FLastPump = 0;
  int FPermille = 0;      // the bar's position, which only moves forward
  bool FMarquee = false;  // the bar runs without a position: no length known yet
  bool FShown = false;
  bool FRunning = false;        // the run is under way, in FormShow
  bool FClosing = false;        // the user has ended the program
  bool FSwapping = false;       // the run is in its swap, which must not be cut
  bool FCloseAfterRun = false;  // the close box was used during the swap
  bool FEnded = false;          // the program has been told to end
  vl::TDialogPrompts FPrompts;  // the archiver's questions, owned by the window
};
