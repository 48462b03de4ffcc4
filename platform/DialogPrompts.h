// The archiver's questions as the system's own dialogs on Windows: the overwrite question
// as a task dialog with the buttons Yes, No, No to All and Yes to All, and the password as
// a small modal dialog with a hidden input line, OK and Cancel.
#pragma once

// The build defines WIN32_LEAN_AND_MEAN, NOMINMAX and UNICODE for every Windows file.
#include <windows.h>

#include <string>

#include "platform/Prompts.h"

class TWin32Prompts final : public vl::IPromptProvider {
 public:
  // The window the dialogs belong to; null for none.
  HWND Owner = nullptr;

  vl::TOverwriteAnswer ConfirmOverwrite(const std::string& Text) override;
  bool AskPassword(const std::string& Caption, const std::string& Prompt,
                   std::string& Password) override;
};

// UTF-8 to the UTF-16 text that the wide-character calls take, and back.
std::wstring WindowText(const std::string& Utf8);
std::string Utf8Of(const std::wstring& Text);
