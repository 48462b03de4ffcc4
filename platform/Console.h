// The console of a command-line program: standard output and error as text or bytes,
// the user's terminal for questions, the terminal's control sequences for a progress
// line, and the user's requests to end the program. Text is UTF-8 on every platform; on
// a Windows console it is shown as UTF-16, whatever the console's code page is.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vl {

enum class TStdStream { Output, Error };

// True when the stream is a terminal (on Windows, a console).
bool IsTerminal(TStdStream Stream);
// The terminal's width in columns; 0 when the stream is no terminal or the width is not
// known.
std::size_t TerminalColumns(TStdStream Stream);
// Writes text. On POSIX systems the bytes go out as they are, through the C library's
// buffer; on Windows a console gets the text as UTF-16, and a file or pipe the UTF-8
// bytes unchanged (no text-mode translation).
void WriteText(TStdStream Stream, std::string_view Text);
// Sends what WriteText keeps in its buffer on its way.
void FlushText(TStdStream Stream);
// Writes bytes as they are (an entry's data); buffered text goes first. Returns how many
// were written; Error gets the system's error code (see SystemErrorText) when fewer
// went. A write that a signal interrupts is tried again unless the program has been
// asked to end (TTerminationRequests).
std::size_t WriteBytes(TStdStream Stream, const void* Data, std::size_t Size, int& Error);

// Catches the user's requests to end the program for as long as it lives: SIGINT and
// SIGTERM on POSIX systems; Ctrl-C, Ctrl-Break and the closing of the console window
// on Windows. A request only leaves a mark, so that the program can wind down in order
// (remove the file it was writing, give the terminal back); a second request of the same
// kind takes the system's default action and ends the program at once. The previous
// handling comes back when the object goes. One object at a time.
class TTerminationRequests {
 public:
  TTerminationRequests();
  ~TTerminationRequests();
  TTerminationRequests(const TTerminationRequests&) = delete;
  TTerminationRequests& operator=(const TTerminationRequests&) = delete;

  // The number of the signal that asked first, 0 while none has: SIGINT's 2 for Ctrl-C
  // and SIGTERM's 15 for the rest, on Windows too, so that 128 plus it is the exit status
  // on both platforms.
  static int Pending();
  // The requests as the user knows them: "SIGINT/SIGTERM", or "Ctrl-C/Ctrl-Break".
  static const char* Names();

 private:
  struct TSaved;  // the handling before, given back at the end
  std::unique_ptr<TSaved> saved_;
};

// The user's terminal, for questions: /dev/tty on POSIX systems, the console's input
// and screen (CONIN$, CONOUT$) on Windows, whatever standard input and output are. The
// echo comes back as it was when the object goes.
class TTerminal {
 public:
  TTerminal();
  ~TTerminal();
  TTerminal(const TTerminal&) = delete;
  TTerminal& operator=(const TTerminal&) = delete;

  // False when the program has no terminal.
  bool Valid() const;
  void Write(std::string_view Text);
  // Switches the echo of typed characters on or off, as for a password.
  void SetEcho(bool On);
  // Reads one line, without its end. At the end of input (EndOfInputKey) the text typed
  // so far counts when there is any. False at the end of input with nothing typed, when
  // the read fails, and when Stop answers true or a termination request arrives while it
  // waits; the cursor then moves to a new line, since the terminal showed none.
  bool ReadLine(std::string& Line, const std::function<bool()>& Stop);

  // The key that ends input at a prompt: "Ctrl-D", or "Ctrl-Z" on Windows.
  static const char* EndOfInputKey();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// Standard error as the place of a progress line: for as long as the object lives, the
// terminal takes the control sequences that redraw a line (carriage return, erase to
// the end of the line). On Windows the console's virtual-terminal processing is switched
// on for that time. Enabled() is false when standard error is no terminal, or a console
// that cannot take the sequences.
class TTerminalSequences {
 public:
  TTerminalSequences();
  ~TTerminalSequences();
  TTerminalSequences(const TTerminalSequences&) = delete;
  TTerminalSequences& operator=(const TTerminalSequences&) = delete;

  bool Enabled() const { return enabled_; }

 private:
  bool enabled_ = false;
  [[maybe_unused]] unsigned long savedMode_ = 0;  // the console's mode before, on Windows
};

}  // namespace vl
