/*
 * Asks the overwrite and password questions on the controlling terminal, each through a TTerminal
 * of its own. ReadSecretLine turns echo off, writes the prompt and reads one line; AskPassword
 * passes it the caption and records how the question ended for LastPasswordOutcome.
 * ConfirmOverwrite repeats its question until it reads an answer it knows.
 */
#include "tools/TerminalPrompts.h"

#include <algorithm>

#include <sodium/utils.h>

#include "platform/Console.h"
#include "tools/ToolText.h"

namespace vl {

bool ReadSecretLine(const std::string& Prompt, std::string& Line, bool* NoTerminal,
                    const std::function<bool()>& Stop) {
  TTerminal terminal;
  if (NoTerminal != nullptr) *NoTerminal = !terminal.Valid();
  if (!terminal.Valid()) return false;
  // Echo goes off before the question shows, so that nothing typed after it is echoed.
  terminal.SetEcho(false);
  terminal.Write(Prompt);
  std::string line;
  const bool ok = terminal.ReadLine(line, Stop);
  // Only a successful read replaces Line; afterwards the local holds either the unused input or
  // Line's old contents, and is zeroed either way.
  if (ok) Line.swap(line);
  sodium_memzero(line.data(), line.size());
  return ok;
}

TOverwriteAnswer TTerminalPrompts::ConfirmOverwrite(const std::string& Text) {
  TTerminal terminal;
  // Without a terminal the answer is No, and BeforePrompt is not called.
  if (!terminal.Valid()) return TOverwriteAnswer::No;
  if (BeforePrompt) BeforePrompt();
  // The archiver names the entry with "\" separators; the terminal shows "/".
  std::string text = EscapeControls(Text);
  std::replace(text.begin(), text.end(), '\\', '/');
  for (;;) {
    terminal.Write(text + "? [y]es, [n]o, [N]o to all, [A]ll (yes to all): ");
    std::string answer;
    // End of input or an interruption ends the question as Closed.
    if (!terminal.ReadLine(answer, Interrupted)) return TOverwriteAnswer::Closed;
    // Case matters: "n" is No but "N" is No to all. Any other answer, an empty one included, asks
    // again.
    if (answer == "y" || answer == "Y" || answer == "yes") return TOverwriteAnswer::Yes;
    if (answer == "n" || answer == "no") return TOverwriteAnswer::No;
    if (answer == "N" || answer == "none") return TOverwriteAnswer::NoToAll;
    if (answer == "A" || answer == "a" || answer == "all") return TOverwriteAnswer::YesToAll;
  }
}

bool TTerminalPrompts::AskPassword(const std::string& Caption, const std::string& Prompt,
                                   std::string& Password) {
  if (BeforePrompt) BeforePrompt();
  bool noTerminal = false;
  const bool ok = ReadSecretLine(
      EscapeControls(Caption) + " (" + TTerminal::EndOfInputKey() + " skips the entry)\n" + Prompt,
      Password, &noTerminal, Interrupted);
  // A failed read is NoTerminal only when no terminal existed; otherwise it is EndOfInput.
  lastPassword_ = ok           ? TPasswordOutcome::Answered
                  : noTerminal ? TPasswordOutcome::NoTerminal
                               : TPasswordOutcome::EndOfInput;
  return ok;
}

}  // namespace vl
