// The archiver's questions asked on the controlling terminal.
#pragma once

#include <functional>

#include "platform/Prompts.h"

namespace vl {

// How the last password question ended.
enum class TPasswordOutcome {
  None,        // no question was asked
  Answered,    // a password was typed
  NoTerminal,  // there is no terminal to ask on
  EndOfInput,  // Ctrl-D (Ctrl-Z on Windows), or the question was interrupted
};

// Asks on the user's terminal (/dev/tty, or the Windows console). Without a terminal the
// overwrite question answers No and the password prompt skips the entry. Texts are shown
// with their control characters escaped.
class TTerminalPrompts final : public IPromptProvider {
 public:
  // Called before a question is shown, so that the owner can clear its progress line.
  std::function<void()> BeforePrompt;
  // True when a termination signal has asked the program to end: a question then ends
  // unanswered.
  std::function<bool()> Interrupted;

  TOverwriteAnswer ConfirmOverwrite(const std::string& Text) override;
  // The password is read without echo; end of input (Ctrl-D, Ctrl-Z on Windows) skips
  // the entry.
  bool AskPassword(const std::string& Caption, const std::string& Prompt,
                   std::string& Password) override;

  TPasswordOutcome LastPasswordOutcome() const { return lastPassword_; }

 private:
  TPasswordOutcome lastPassword_ = TPasswordOutcome::None;
};

// Reads one line from the terminal without echo; false at end of input, when a
// termination request arrives or Stop answers true, or without a terminal (NoTerminal
// then tells which). The terminal's echo is restored in every case.
bool ReadSecretLine(const std::string& Prompt, std::string& Line, bool* NoTerminal = nullptr,
                    const std::function<bool()>& Stop = {});

}  // namespace vl
