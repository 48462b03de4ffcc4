#include "app/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFont>
#include <QKeySequence>
#include <QMetaObject>
#include <QShortcut>
#include <QShowEvent>
#include <algorithm>
#include <cmath>

#include "app/BuildSettings.h"
#include "platform/FileSystem.h"

TForm1* Form1 = nullptr;

namespace {

QString FromUtf8(const std::string& Text) {
  return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

}  // namespace

TFormSettings TFormSettings::FromBuild() {
  TFormSettings settings;
  settings.Language = vl::BuildLanguage();
  settings.DownloadUrl = vl::BuildDownloadUrl();
  settings.PublicKey = vl::BuildPublicKey();
  settings.ProgramFolder = vl::ProgramFolder();
  return settings;
}

TForm1::TForm1(const TFormSettings& Settings, QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      FSettings(Settings),
      FPrompts(this) {
  // The layout is made for 96 dots per inch and follows the desktop's text size.
  FScale = std::max(1.0, logicalDpiY() / 96.0);

  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  font.setWeight(QFont::Normal);
  setFont(font);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);

  move(361, 181);
  setFixedSize(Scaled(420), Scaled(146));

  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setWordWrap(false);
  Label1->setTextFormat(Qt::PlainText);
  Label1->move(Scaled(104), Scaled(32));
  Label1->resize(0, Scaled(13));

  Button1 = new QPushButton(this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(Scaled(184), Scaled(88), Scaled(75), Scaled(25));
  Button1->setFocusPolicy(Qt::StrongFocus);
  setFocusProxy(Button1);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
  // Enter and Escape do what the button does, wherever the focus is.
  for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    connect(shortcut, &QShortcut::activated, Button1, &QPushButton::click);
  }

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setGeometry(Scaled(104), Scaled(56), Scaled(212), Scaled(16));
  ProgressBar1->setTextVisible(false);
  ProgressBar1->hide();

  ZipArchiver1 = std::make_unique<vl::TZipArchiver>();
  vl::ConfigureUpdateArchiver(*ZipArchiver1, &FPrompts);

  FormCreate(this);
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

int TForm1::Scaled(int Pixels) const {
  return static_cast<int>(std::lround(Pixels * FScale));
}

void TForm1::SetLabelText(const QString& Text) {
  // One line that grows with its text.
  Label1->setText(Text);
  Label1->resize(Label1->sizeHint().width(), std::max(Scaled(13), Label1->sizeHint().height()));
}

void TForm1::ShowProgress(vl::TRunPhase Phase, int Permille) {
  if (Permille < 0) {
    ProgressBar1->setRange(0, 0);  // no length announced yet: a busy bar
  } else {
    ProgressBar1->setRange(0, 1000);
    ProgressBar1->setValue(std::clamp(Permille, ProgressBar1->value(), 1000));
  }
  ProgressBar1->show();
  // The swap must not be cut: the button says so until the run has ended.
  if (Phase == vl::TRunPhase::Swap && !FSwapping) {
    FSwapping = true;
    Button1->setEnabled(false);
  }
}

int TForm1::ExitStatus() const {
  return vl::ExitStatusOf(LastRunEnd.value_or(vl::TRunEnd::Cancelled));
}

void TForm1::FormCreate(QObject* /*Sender*/) {
  Language = FromUtf8(FSettings.Language);
  const std::string language = Language.toStdString();
  const vl::TUpdateTexts& texts = vl::TextsFor(language);
  setWindowTitle(FromUtf8(texts.Caption));
  DownloadUrl = FromUtf8(FSettings.DownloadUrl.empty() ? vl::LanguageDownloadUrl(language)
                                                       : FSettings.DownloadUrl);
  Button1->setText(FromUtf8(texts.Button));
  SetLabelText(FromUtf8(texts.Label));
}

void TForm1::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  if (FShown || Event->spontaneous()) return;
  FShown = true;
  Button1->setFocus();
  // The run starts as soon as the event loop has put the window on the screen, so that
  // the window shows its start text and answers its button while the run waits.
  if (FSettings.RunOnShow)
    QMetaObject::invokeMethod(
        this, [this] { FormShow(this); }, Qt::QueuedConnection);
}

void TForm1::closeEvent(QCloseEvent* Event) {
  if (FSwapping) {
    // The window closes once the swap has finished or been rolled back.
    FCloseAfterRun = true;
    Event->ignore();
    return;
  }
  FClosing = true;
  QWidget::closeEvent(Event);
}

void TForm1::FormShow(QObject* /*Sender*/) {
  vl::TUpdateSettings settings;
  settings.DownloadUrl = DownloadUrl.toStdString();
  settings.PublicKey = FSettings.PublicKey;
  settings.ProgramFolder = FSettings.ProgramFolder;
  settings.TimeOut = FSettings.TimeOut;

  vl::TUpdateRun run(settings, *ZipArchiver1, http);
  // The run asks far more often than the window needs to be drawn; the user's wish to
  // end it is looked at every time.
  QElapsedTimer lastPump;
  run.ProcessEvents = [this, &lastPump] {
    if (!lastPump.isValid() || lastPump.elapsed() >= 10) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      lastPump.restart();
    }
    if (FClosing && !FSwapping) throw vl::ERunCancelled();
  };
  run.OnProgress = [this](vl::TRunPhase Phase, int Permille) { ShowProgress(Phase, Permille); };
  run.BeforeInstallStep = FSettings.BeforeInstallStep;
  const vl::TRunEnd end = run.Run();
  ProgressBar1->hide();
  FSwapping = false;
  Button1->setEnabled(true);
  Downloaded = run.Downloaded;
  LastRunEnd = end;

  const std::string text = vl::WindowTextFor(end, Language.toStdString());
  if (!text.empty() && !FClosing && !FCloseAfterRun) {
    SetLabelText(FromUtf8(text));
    return;
  }
  // Installed, cancelled, or closed while the swap ran: the program ends.
  QCoreApplication::exit(ExitStatus());
}

void TForm1::Button1Click(QObject* /*Sender*/) {
  FClosing = true;
  QCoreApplication::quit();
}
