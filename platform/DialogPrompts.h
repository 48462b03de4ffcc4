// The archiver's questions as the system's own dialogs on Windows: the overwrite question
// as a task dialog with the buttons Yes, No, No to All and Yes to All, and the password as
// a small modal dialog with a hidden input line, OK and Cancel.
// Windows only: on Linux the updater's Qt window asks with Qt's dialogs.
#pragma once

#include <string>

#include "platform/Prompts.h"

namespace vl {

class TDialogPrompts final : public IPromptProvider {
 public:
  // The window (HWND) the dialogs belong to; null for none.
  void* Owner = nullptr;

  TOverwriteAnswer ConfirmOverwrite(const std::string& Text) override;
  bool AskPassword(const std::string& Caption, const std::string& Prompt,
                   std::string& Password) override;
};

}  // namespace vl
