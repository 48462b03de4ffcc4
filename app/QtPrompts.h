// The archiver's questions as windows: the overwrite question with the buttons Yes, No,
// No to All and Yes to All, and the password dialog.
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/Prompts.h"

class TQtPrompts final : public vl::IPromptProvider {
 public:
  // Owner is the window the dialogs belong to; it may be null.
  explicit TQtPrompts(QWidget* Owner = nullptr) : FOwner(Owner) {}

  vl::TOverwriteAnswer ConfirmOverwrite(const std::string& Text) override;
  bool AskPassword(const std::string& Caption, const std::string& Prompt,
                   std::string& Password) override;

  // Names of the dialogs' widgets, for tests that drive them.
  static constexpr const char* OverwriteDialogName = "OverwriteDialog";
  static constexpr const char* PasswordDialogName = "PasswordDialog";

 private:
  QPointer<QWidget> FOwner;
};
