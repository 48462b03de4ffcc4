// The archiver's questions asked on the controlling terminal.
#pragma once

#include "platform/Prompts.h"

namespace vl {

// Asks on /dev/tty. Without a terminal the overwrite question answers No and the
// password prompt skips the entry.
class TTerminalPrompts final : public IPromptProvider {
 public:
  TOverwriteAnswer ConfirmOverwrite(const std::string& Text) override;
  // The password is read without echo; end of input (Ctrl-D) skips the entry.
  bool AskPassword(const std::string& Caption, const std::string& Prompt,
                   std::string& Password) override;
};

// Reads one line from the terminal without echo; false at end of input or without a
// terminal. Used for the first password as well.
bool ReadSecretLine(const std::string& Prompt, std::string& Line);

}  // namespace vl
