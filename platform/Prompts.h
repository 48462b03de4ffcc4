// The questions the archiver may put to its user. The owner of an archiver (the window,
// the command-line tool) supplies a provider; without one, the overwrite question answers
// No and the password prompt answers Cancel, so that nothing is replaced and the entry is
// skipped. Texts are UTF-8: they are on their way to a screen.
#pragma once

#include <string>

namespace vl {

enum class TOverwriteAnswer { Yes, No, NoToAll, YesToAll, Closed };

class IPromptProvider {
 public:
  virtual ~IPromptProvider() = default;
  // A confirmation box with the buttons Yes, No, No to All and Yes to All.
  virtual TOverwriteAnswer ConfirmOverwrite(const std::string& Text) = 0;
  // A one-line input dialog pre-filled with Password. True for OK (Password then holds
  // the answer), false for Cancel (Password is left as it was).
  virtual bool AskPassword(const std::string& Caption, const std::string& Prompt,
                           std::string& Password) = 0;
};

}  // namespace vl
