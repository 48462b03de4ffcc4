// The console on Windows: text to a console goes through WriteConsoleW as UTF-16 and
// everything else as bytes, questions are read from the console's own input with
// ReadConsoleW, and the console's control events stand for the signals.
// <windows.h> first, as every Windows file of the platform takes it.
#include "platform/Win32Support.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "platform/CodePage.h"
#include "platform/Console.h"
#include "platform/FileHandle.h"

namespace vl {
namespace {

// The number of the first termination request, or 0. The console's control handler runs
// on a thread of its own and can only leave a mark; the program looks at it and winds
// down.
std::atomic<int> gSignal{0};

BOOL WINAPI OnConsoleControl(DWORD Event) {
  int none = 0;
  if (!gSignal.compare_exchange_strong(none, Event == CTRL_C_EVENT ? SIGINT : SIGTERM)) {
    return FALSE;  // a second request: the system's default action ends the program
  }
  if (Event == CTRL_C_EVENT || Event == CTRL_BREAK_EVENT) return TRUE;
  // The console is closing, or the user logging off: the system ends the program as soon
  // as this handler returns, and a few seconds later in any case. The handler waits, so
  // that the program has that time to wind down; its end ends this thread too.
  ::Sleep(INFINITE);
  return TRUE;
}

std::FILE* FileOf(TStdStream Stream) {
  return Stream == TStdStream::Output ? stdout : stderr;
}

HANDLE HandleOf(TStdStream Stream) {
  return ::GetStdHandle(Stream == TStdStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE Handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(Handle, &mode) != 0;
}

// Writes UTF-8 text to a console as UTF-16, in pieces the console takes in one call.
void WriteConsoleText(HANDLE Console, std::string_view Text) {
  const std::u16string text = Utf8ToUtf16(Text);
  constexpr std::size_t kPiece = 8192;
  for (std::size_t done = 0; done < text.size();) {
    const auto piece = static_cast<DWORD>(std::min(kPiece, text.size() - done));
    DWORD written = 0;
    if (!::WriteConsoleW(Console, text.data() + done, piece, &written, nullptr) || written == 0) {
      return;
    }
    done += written;
  }
}

// The C library's streams would turn "\n" into "\r\n" in their default text mode; the
// text and the bytes go out as they are.
std::FILE* BinaryFileOf(TStdStream Stream) {
  static const bool binary = [] {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    return true;
  }();
  (void)binary;
  return FileOf(Stream);
}

}  // namespace

bool IsTerminal(TStdStream Stream) {
  return IsConsole(HandleOf(Stream));
}

std::size_t TerminalColumns(TStdStream Stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(HandleOf(Stream), &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

void WriteText(TStdStream Stream, std::string_view Text) {
  const HANDLE handle = HandleOf(Stream);
  if (IsConsole(handle)) {
    std::fflush(FileOf(Stream));
    WriteConsoleText(handle, Text);
    return;
  }
  std::fwrite(Text.data(), 1, Text.size(), BinaryFileOf(Stream));
}

void FlushText(TStdStream Stream) {
  std::fflush(FileOf(Stream));
}

std::size_t WriteBytes(TStdStream Stream, const void* Data, std::size_t Size, int& Error) {
  FlushText(Stream);
  const HANDLE handle = HandleOf(Stream);
  const auto* p = static_cast<const std::uint8_t*>(Data);
  std::size_t done = 0;
  Error = 0;
  while (done < Size) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(Size - done, 1u << 30));
    if (!::WriteFile(handle, p + done, piece, &written, nullptr) || written == 0) {
      const DWORD error = ::GetLastError();
      Error = error != 0 ? static_cast<int>(error) : ERROR_WRITE_FAULT;
      break;
    }
    done += written;
  }
  return done;
}

// ---------------------------------------------------------------------------

struct TTerminationRequests::TSaved {};

TTerminationRequests::TTerminationRequests() {
  gSignal = 0;
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

TTerminationRequests::~TTerminationRequests() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

int TTerminationRequests::Pending() {
  return gSignal;
}

const char* TTerminationRequests::Names() {
  return "Ctrl-C/Ctrl-Break";
}

// ---------------------------------------------------------------------------

struct TTerminal::TState {
  TFileHandle Input, Screen;
  DWORD Saved = 0;
  bool Valid = false;
  bool Echo = true;
};

TTerminal::TTerminal() : state_(std::make_unique<TState>()) {
  // The console's own input and screen, also when standard input or output lead
  // elsewhere; write access lets the input's mode change.
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  state_->Input.Reset(::CreateFileW(L"CONIN$", access, share, nullptr, OPEN_EXISTING, 0, nullptr));
  state_->Screen.Reset(
      ::CreateFileW(L"CONOUT$", access, share, nullptr, OPEN_EXISTING, 0, nullptr));
  state_->Valid = state_->Input.Valid() && state_->Screen.Valid() &&
                  ::GetConsoleMode(state_->Input.Get(), &state_->Saved);
}

TTerminal::~TTerminal() {
  if (state_->Valid) ::SetConsoleMode(state_->Input.Get(), state_->Saved);
}

bool TTerminal::Valid() const {
  return state_->Valid;
}

void TTerminal::Write(std::string_view Text) {
  if (state_->Valid) WriteConsoleText(state_->Screen.Get(), Text);
}

void TTerminal::SetEcho(bool On) {
  state_->Echo = On;
}

bool TTerminal::ReadLine(std::string& Line, const std::function<bool()>& Stop) {
  Line.clear();
  if (!state_->Valid) return false;
  // Whole lines, Ctrl-C as a control event rather than a character, and the echo as set.
  DWORD mode = (state_->Saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT;
  if (state_->Echo) mode |= ENABLE_ECHO_INPUT;
  ::SetConsoleMode(state_->Input.Get(), mode);
  std::u16string line;
  bool ended = false, interrupted = false, complete = false;
  while (!ended && !complete) {
    if (gSignal != 0 || (Stop && Stop())) {
      interrupted = true;
      break;
    }
    wchar_t buffer[256];
    DWORD count = 0;
    if (!::ReadConsoleW(state_->Input.Get(), buffer, 256, &count, nullptr) || count == 0) {
      // Ctrl-C cuts the read short before its handler, on a thread of its own, has left
      // its mark; the mark is given a moment to arrive.
      for (int i = 0; i < 100 && gSignal == 0; ++i) ::Sleep(10);
      interrupted = true;
      break;
    }
    for (DWORD i = 0; i < count && !ended && !complete; ++i) {
      const wchar_t c = buffer[i];
      if (c == L'\x1A') {
        ended = true;  // Ctrl-Z: the end of input
      } else if (c == L'\n') {
        complete = true;
      } else if (c != L'\r') {
        line.push_back(static_cast<char16_t>(c));
      }
    }
    ::SecureZeroMemory(buffer, sizeof buffer);
  }
  ::SetConsoleMode(state_->Input.Get(), state_->Saved);
  Line = Utf16ToUtf8(line);
  // The line may be a password.
  ::SecureZeroMemory(line.data(), line.size() * sizeof(char16_t));
  // Without echo the console showed no end of the line; after an interruption there was
  // none.
  if (interrupted || !state_->Echo) Write("\n");
  if (complete) return true;
  return !interrupted && !Line.empty();
}

const char* TTerminal::EndOfInputKey() {
  return "Ctrl-Z";
}

// ---------------------------------------------------------------------------

TTerminalSequences::TTerminalSequences() {
  const HANDLE console = HandleOf(TStdStream::Error);
  DWORD mode = 0;
  if (!::GetConsoleMode(console, &mode)) return;
  savedMode_ = mode;
  enabled_ = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
             ::SetConsoleMode(
                 console, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

TTerminalSequences::~TTerminalSequences() {
  if (enabled_) ::SetConsoleMode(HandleOf(TStdStream::Error), savedMode_);
}

}  // namespace vl
