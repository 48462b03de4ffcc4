// The updater's window: one line of text and a button. When it is first shown it runs the
// update; a failure leaves it open with the failure text, and the button ends the program.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/QtPrompts.h"
#include "app/UpdateRun.h"
#include "archiver/ZipArchiver.h"
#include "net/HttpClient.h"

// What the window is built with. FromBuild() gives the values of the program's build;
// tests set their own.
struct TFormSettings {
  std::string Language;
  std::string DownloadUrl;  // empty: the address of the language
  std::string PublicKey;    // empty: packages are taken unsigned
  std::string ProgramFolder;
  std::int32_t TimeOut = 30000;
  bool RunOnShow = true;  // start the update run when the window is first shown
  // Given to the install, so that a test can act at any of its steps.
  std::function<void(vl::TInstallStep Step, const std::string& Path)> BeforeInstallStep;

  static TFormSettings FromBuild();
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(const TFormSettings& Settings = TFormSettings::FromBuild(),
                  QWidget* Parent = nullptr);
  ~TForm1() override;

  // Process-wide values of the window's unit.
  QString Language;
  QString DownloadUrl;
  bool Downloaded = false;

  // Components, owned by the window.
  std::unique_ptr<vl::THttpClient> http;
  QLabel* Label1 = nullptr;
  QPushButton* Button1 = nullptr;
  // Under the text while the run works, one bar over the whole run; hidden before and
  // after.
  QProgressBar* ProgressBar1 = nullptr;
  std::unique_ptr<vl::TZipArchiver> ZipArchiver1;

  void FormCreate(QObject* Sender);
  void FormShow(QObject* Sender);
  void Button1Click(QObject* Sender);

  // How the last update run ended; empty before the first.
  std::optional<vl::TRunEnd> LastRunEnd;
  // The program's exit status: that of the run's end, and that of a cancelled run when
  // the window closes before a run has ended.
  int ExitStatus() const;
  // The factor from the 96-dots-per-inch layout to the desktop's.
  double Scale() const { return FScale; }

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  int Scaled(int Pixels) const;
  void SetLabelText(const QString& Text);
  void ShowProgress(vl::TRunPhase Phase, int Permille);

  TFormSettings FSettings;
  double FScale = 1.0;
  bool FShown = false;
  bool FClosing = false;        // the user has ended the program
  bool FSwapping = false;       // the run is in its swap, which must not be cut
  bool FCloseAfterRun = false;  // the close box was used during the swap
  TQtPrompts FPrompts;          // declared before the archiver, which points to it
};

extern TForm1* Form1;
