/*
 * Builds each question as a modal QDialog on the stack, belonging to FOwner's window, with its
 * widgets parented to the dialog so they go with it. Each dialog and its widgets carry object
 * names that tests look up. Labels show their text as plain text, so markup in a file name is
 * shown as written.
 */
#include "app/QtPrompts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QString FromUtf8(const std::string& Text) {
  return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

}  // namespace

vl::TOverwriteAnswer TQtPrompts::ConfirmOverwrite(const std::string& Text) {
  QDialog dialog(FOwner);
  dialog.setObjectName(OverwriteDialogName);
  dialog.setWindowTitle(QStringLiteral("Confirm"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(&dialog);
  const int size = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  icon->setPixmap(dialog.style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(size));
  top->addWidget(icon, 0, Qt::AlignTop);
  auto* text = new QLabel(FromUtf8(Text), &dialog);
  text->setObjectName(QStringLiteral("Text"));
  text->setTextFormat(Qt::PlainText);
  top->addWidget(text, 1);
  layout->addLayout(top);

  // The buttons in this order, whatever the desktop's usual order is.
  struct TChoice {
    const char* Name;
    QString Caption;
    vl::TOverwriteAnswer Answer;
  };
  const TChoice choices[] = {
      {"Yes", QStringLiteral("&Yes"), vl::TOverwriteAnswer::Yes},
      {"No", QStringLiteral("&No"), vl::TOverwriteAnswer::No},
      {"NoToAll", QStringLiteral("N&o to All"), vl::TOverwriteAnswer::NoToAll},
      {"YesToAll", QStringLiteral("Yes to &All"), vl::TOverwriteAnswer::YesToAll},
  };
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  int index = 0;
  for (const TChoice& choice : choices) {
    auto* button = new QPushButton(choice.Caption, &dialog);
    button->setObjectName(QString::fromLatin1(choice.Name));
    // No button becomes default through focus, so Enter presses Yes, the one default button,
    // rather than the focused one.
    button->setAutoDefault(false);
    if (index == 0) button->setDefault(true);
    // Codes run from 1 to 4 in the order of choices, so "No to All", the third, returns 3 and maps
    // to choices[2]. Escape or the close box ends exec with 0, which gives Closed.
    const int code = index + 1;  // 0 is left for a box closed another way
    QObject::connect(button, &QPushButton::clicked, &dialog,
                     [&dialog, code] { dialog.done(code); });
    buttons->addWidget(button);
    ++index;
  }
  buttons->addStretch(1);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  const int result = dialog.exec();
  if (result >= 1 && result <= 4) return choices[result - 1].Answer;
  return vl::TOverwriteAnswer::Closed;
}

bool TQtPrompts::AskPassword(const std::string& Caption, const std::string& Prompt,
                             std::string& Password) {
  QDialog dialog(FOwner);
  dialog.setObjectName(PasswordDialogName);
  dialog.setWindowTitle(FromUtf8(Caption));
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(FromUtf8(Prompt), &dialog);
  label->setTextFormat(Qt::PlainText);
  layout->addWidget(label);
  auto* edit = new QLineEdit(&dialog);
  edit->setObjectName(QStringLiteral("Password"));
  // At most 255 characters can be typed.
  edit->setMaxLength(255);
  // What is typed is not shown.
  edit->setEchoMode(QLineEdit::Password);
  // The field starts with the given Password, selected so that typing replaces it.
  edit->setText(FromUtf8(Password));
  edit->selectAll();
  // The buddy lets a mnemonic in the prompt move focus to the field.
  label->setBuddy(edit);
  layout->addWidget(edit);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
  ok->setObjectName(QStringLiteral("OK"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
  cancel->setObjectName(QStringLiteral("Cancel"));
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  dialog.setMinimumWidth(320);
  edit->setFocus();

  // On Cancel, Escape or close, Password is left as it was; on OK it receives the field's text as
  // UTF-8.
  if (dialog.exec() != QDialog::Accepted) return false;
  const QByteArray answer = edit->text().toUtf8();
  Password.assign(answer.constData(), static_cast<std::size_t>(answer.size()));
  return true;
}
