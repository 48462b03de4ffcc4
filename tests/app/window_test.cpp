// The window on the offscreen platform: texts, geometry, the button, the run it starts,
// and the archiver's dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "app/QtPrompts.h"
#include "app/Unit1.h"
#include "tests/app/UpdateFixtures.h"
#include "tests/archiver/Fixtures.h"

// Qt and fontconfig keep caches until the process ends; they are no leaks of ours.
extern "C" const char* __asan_default_options() {
  // The sanitizer reads this hook before main runs, so leak detection is off for every test in
  // this program.
  return "detect_leaks=0";
}

namespace {

using namespace vl::test;

// Decodes the UTF-8 literals the tests use, such as "Stäng" or "å", so comparisons with widget
// texts match letter for letter.
QString U(const char* Utf8) {
  return QString::fromUtf8(Utf8);
}

// Settings for a form that starts no run when shown, with a program folder path that does not
// exist, so a test that only looks at texts or geometry touches no real files.
TFormSettings Quiet(const std::string& Language) {
  TFormSettings s;
  s.Language = Language;
  s.ProgramFolder = "/nonexistent/";
  s.RunOnShow = false;
  return s;
}

// Screenshots go under the build tree; create_directories does nothing when the folder is already
// there, so each caller may call this freely.
fs::path Artifacts() {
  const fs::path dir = fs::path(VL_BINARY_DIR) / "test-artifacts";
  fs::create_directories(dir);
  return dir;
}

// Runs Action on the next modal dialog that opens, from the event loop.
void OnNextDialog(std::function<void(QWidget*)> Action) {
  // The timer has no parent and deletes itself through deleteLater once it has fired its action.
  // It polls every 10 ms because the dialog's exec blocks the caller; the timer keeps firing
  // inside that modal event loop.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, Action] {
    // Returns null until the dialog is up. Stopping first means a second modal that Action itself
    // opens is not caught by this same timer.
    if (QWidget* dialog = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      Action(dialog);
    }
  });
  timer->start();
}

// Runs the event loop until Done holds or Ms pass.
bool WaitFor(const std::function<bool()>& Done, int Ms = 10000) {
  // qWait pumps events, so the form's run goes on meanwhile. The final Done() counts a condition
  // that came true during the last wait; with the default 10000 ms that is about 1000 rounds of 10
  // ms.
  QElapsedTimer t;
  t.start();
  while (!Done() && t.elapsed() < Ms) QTest::qWait(10);
  return Done();
}

// One language code with the caption, label, button and download-path texts the form is expected
// to show for it.
struct TLanguageCase {
  std::string Code;
  const char* Caption;
  const char* Label;
  const char* Button;
  const char* UrlPath;
};

TEST(Window, TextsByLanguage) {
  // "DK" and the lower-case "no" are expected to get the Swedish texts and path, so only the exact
  // code "NO" selects Norwegian here.
  const TLanguageCase cases[] = {
      {"SE", "Uppdaterar", "Uppdaterar till ny version av Vellora", "Stäng",
       "/sKorvo/vellora/VL.ZIP"},
      {"NO", "Oppdaterer", "Oppdaterer til ny versjon av Vellora", "Lukk",
       "/banevarp/vellora/VL.ZIP"},
      {"DK", "Uppdaterar", "Uppdaterar till ny version av Vellora", "Stäng",
       "/sKorvo/vellora/VL.ZIP"},
      {"no", "Uppdaterar", "Uppdaterar till ny version av Vellora", "Stäng",
       "/sKorvo/vellora/VL.ZIP"},
  };
  for (const TLanguageCase& c : cases) {
    SCOPED_TRACE(c.Code);
    // A fresh form per code; SCOPED_TRACE tags any failure with the code that caused it.
    TForm1 form(Quiet(c.Code));
    EXPECT_EQ(form.Language, QString::fromStdString(c.Code));
    EXPECT_EQ(form.windowTitle(), U(c.Caption));
    EXPECT_EQ(form.Label1->text(), U(c.Label));
    EXPECT_EQ(form.Button1->text(), U(c.Button));
    // Only the scheme and the path's end are pinned; the host is left open.
    EXPECT_TRUE(form.DownloadUrl.startsWith(QStringLiteral("http://")));
    EXPECT_TRUE(form.DownloadUrl.endsWith(U(c.UrlPath)));
  }
}

TEST(Window, BuildDefaultsAreSwedish) {
  // The build's own defaults, with the run switched off so that nothing is downloaded.
  TFormSettings s = TFormSettings::FromBuild();
  s.RunOnShow = false;
  TForm1 form(s);
  EXPECT_EQ(form.Language, QStringLiteral("SE"));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Uppdaterar"));
}

TEST(Window, GeometryAndFixedSize) {
  TForm1 form(Quiet("SE"));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // Sizes are designed at scale 1 and multiplied by Scale(), then rounded: at 1.25, 420 becomes
  // 525 and 146 becomes lround(182.5) = 183.
  const double s = form.Scale();
  auto px = [s](int v) { return static_cast<int>(std::lround(v * s)); };
  // The position is checked without scaling, unlike the size.
  EXPECT_EQ(form.pos(), QPoint(361, 181));
  EXPECT_EQ(form.size(), QSize(px(420), px(146)));
  // Equal minimum and maximum sizes are what keep the window from being resized.
  EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "the user cannot resize it";
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

  EXPECT_EQ(form.Label1->pos(), QPoint(px(104), px(32)));
  EXPECT_GE(form.Label1->height(), px(13));
  EXPECT_FALSE(form.Label1->wordWrap());
  // The label's width follows its text's size hint rather than a fixed width.
  EXPECT_EQ(form.Label1->width(), form.Label1->sizeHint().width()) << "grows with its text";
  EXPECT_EQ(form.Button1->geometry(), QRect(px(184), px(88), px(75), px(25)));
  EXPECT_EQ(form.focusWidget(), form.Button1);
  EXPECT_EQ(form.font().family(), QStringLiteral("MS Sans Serif"));
  EXPECT_EQ(form.font().pointSize(), 8);

  form.grab().save(QString::fromStdString((Artifacts() / "update-window-SE.png").string()));
}

TEST(Window, LongTextStaysOnOneLine) {
  TForm1 form(Quiet("NO"));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // Width and height are read at the start text, before the long text is set.
  const int before = form.Label1->width();
  const int height = form.Label1->height();
  form.Label1->setText(U("Klarte ikke å laste ned oppdateringsfil"));
  // FormCreate puts the start text back, so the label is expected to return to its first width,
  // and its height shows that the long text never wrapped.
  form.FormCreate(&form);  // the start text again
  EXPECT_EQ(form.Label1->width(), before);
  EXPECT_EQ(form.Label1->height(), height);
  form.grab().save(QString::fromStdString((Artifacts() / "update-window-NO.png").string()));
}

TEST(Window, ButtonEndsTheProgram) {
  TForm1 form(Quiet("SE"));
  form.show();
  // The click comes once exec has started. The 10-second timer exits with 1, so a form that never
  // ends the program fails the test instead of hanging it.
  QTimer::singleShot(50, [&form] { QTest::mouseClick(form.Button1, Qt::LeftButton); });
  QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QApplication::exec(), 0);
}

TEST(Window, CloseBoxEndsTheProgram) {
  TForm1 form(Quiet("SE"));
  form.show();
  QTimer::singleShot(50, [&form] { form.close(); });
  QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QApplication::exec(), 0);
}

// A window whose run, in Folder, finds no server.
TFormSettings RunWithoutServer(const std::string& Language, const std::string& Folder) {
  TFormSettings s = Quiet(Language);
  s.RunOnShow = true;
  // A port where the connection is refused, so the download fails at once.
  s.DownloadUrl = "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/VL.ZIP";
  s.ProgramFolder = Folder;
  return s;
}

TEST(Window, DownloadFailureIsShownAndTheWindowStays) {
  TTempDir dir("window-failure");
  TForm1 form(RunWithoutServer("SE", dir.Folder()));
  form.show();
  // LastRunEnd is set when the run has finished; the event loop is pumped until then.
  ASSERT_TRUE(WaitFor([&form] { return form.LastRunEnd.has_value(); }));
  EXPECT_EQ(*form.LastRunEnd, vl::TRunEnd::DownloadFailed);
  EXPECT_EQ(form.Label1->text(), U("Det gick inte att ladda ner uppdateringsfilen"));
  EXPECT_TRUE(form.isVisible());
  // Once the run has ended, the form no longer holds its request object.
  EXPECT_EQ(form.http, nullptr);
  EXPECT_FALSE(form.ProgressBar1->isVisible()) << "the failure text stands alone";
  EXPECT_TRUE(form.Button1->isEnabled());
  // A failed download is expected to give exit status 1, a busy folder 4 and a cancelled run 8, as
  // the tests below check.
  EXPECT_EQ(form.ExitStatus(), 1);
  form.grab().save(
      QString::fromStdString((Artifacts() / "update-window-download-failed.png").string()));
}

// A package that cannot be put in place here shows the unpack-failure text, though
// nothing failed to download: another update holds the folder.
TEST(Window, AnotherUpdateRunningShowsTheUnpackFailure) {
  TTempDir dir("window-busy");
  // The other install takes the folder's lock first. The run ends Busy rather than DownloadFailed
  // even with no server, so the lock is expected to be tried before any download.
  vl::TPackageInstall other(dir.Folder());
  ASSERT_TRUE(other.Lock());
  TForm1 form(RunWithoutServer("NO", dir.Folder()));
  form.show();
  ASSERT_TRUE(WaitFor([&form] { return form.LastRunEnd.has_value(); }));
  EXPECT_EQ(*form.LastRunEnd, vl::TRunEnd::Busy);
  EXPECT_EQ(form.Label1->text(), U("Klarte ikke å pakke ut oppdateringsfil"));
  EXPECT_EQ(form.ExitStatus(), 4);
}

// A window that runs against a served demo package, in a program folder that holds an
// old readme.
struct TServedRun {
  // Members are initialised in declaration order, so Dir exists before Program and Ok are built
  // from it; the served package is written before the server is started on its folder.
  explicit TServedRun(const char* Name)
      : Dir(Name), Program(Dir / "program"), Ok(MakePackage(Dir / "served/VL.ZIP")) {
    Server = std::make_unique<TTestServer>(std::vector<std::string>{"--root", Dir / "served"});
    fs::create_directories(Program);
    WriteFile(Program / "readme.txt", "the old readme\n");
    Settings = Quiet("SE");
    Settings.RunOnShow = true;
    Settings.DownloadUrl = Server->Url("/VL.ZIP");
    // The program folder is passed with a trailing slash, in the same form as "/nonexistent/" in
    // Quiet.
    Settings.ProgramFolder = Program.string() + "/";
  }
  TTempDir Dir;
  fs::path Program;
  bool Ok;
  std::unique_ptr<TTestServer> Server;
  TFormSettings Settings;
};

// During the swap the button is shown disabled, and neither it, Escape nor the close box
// cuts the run: it ends, and then the window closes. The bar only moves forward.
TEST(Window, TheSwapIsNeverCut) {
  TServedRun run("window-swap");
  ASSERT_TRUE(run.Ok);
  TFormSettings& s = run.Settings;
  const fs::path& program = run.Program;
  // The hook is copied into the form's settings before the form exists, so it reaches the form
  // through this pointer, which is set before show starts the run.
  TForm1* shown = nullptr;
  std::vector<int> values;
  bool tried = false;
  s.BeforeInstallStep = [&](vl::TInstallStep Step, const std::string& Path) {
    // Records the bar at every install step, so that the values can later be checked never to go
    // back.
    values.push_back(shown->ProgressBar1->value());
    // Acts only once, on the first rename whose path holds no "journal".
    if (Step != vl::TInstallStep::Rename || tried || Path.find("journal") != std::string::npos)
      return;
    tried = true;
    EXPECT_FALSE(shown->Button1->isEnabled()) << "shown disabled during the swap";
    // Button, Escape and close box are all tried in the middle of the swap; the run is still
    // expected to end Done with exit status 0.
    QTest::mouseClick(shown->Button1, Qt::LeftButton);
    QTest::keyClick(shown, Qt::Key_Escape);
    shown->close();
  };
  TForm1 form(s);
  shown = &form;
  form.show();
  // A watchdog: if the run never ends, exec returns 99 and the test fails.
  QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(tried);
  ASSERT_TRUE(form.LastRunEnd.has_value());
  EXPECT_EQ(*form.LastRunEnd, vl::TRunEnd::Done);
  // The package's readme has replaced the old one.
  EXPECT_NE(ReadFile(program / "readme.txt"), "the old readme\n");
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  // By the last step the bar has reached at least 850.
  EXPECT_GE(values.back(), 850);
}

// During the unpacking the button ends the run at once: the program folder is as it
// was, and the work folder is gone.
TEST(Window, TheButtonCancelsTheUnpacking) {
  TServedRun run("window-cancel");
  ASSERT_TRUE(run.Ok);
  TFormSettings& s = run.Settings;
  const fs::path& program = run.Program;
  TForm1* shown = nullptr;
  int entries = 0;
  s.BeforeInstallStep = [&](vl::TInstallStep Step, const std::string&) {
    // entries counts the unpack steps. The click comes before the second one, so at most one entry
    // has been unpacked, and entries staying at 2 shows that no third step followed.
    if (Step == vl::TInstallStep::Unpack && ++entries == 2) {
      EXPECT_TRUE(shown->Button1->isEnabled());
      QTest::mouseClick(shown->Button1, Qt::LeftButton);
    }
  };
  TForm1 form(s);
  shown = &form;
  form.show();
  QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QApplication::exec(), 8);
  ASSERT_TRUE(form.LastRunEnd.has_value());
  EXPECT_EQ(*form.LastRunEnd, vl::TRunEnd::Cancelled);
  EXPECT_EQ(entries, 2) << "nothing more was unpacked";
  EXPECT_EQ(ReadFile(program / "readme.txt"), "the old readme\n");
  // Neither the package's data folder nor the work folder is left behind after the cancel.
  EXPECT_FALSE(fs::exists(program / "data"));
  EXPECT_FALSE(fs::exists(program / vl::TPackageInstall::WorkFolderName));
}

TEST(Window, SuccessfulRunEndsTheProgram) {
  TTempDir dir("window-run");
  const fs::path served = dir / "served";
  ASSERT_TRUE(MakePackage(served / "VL.ZIP"));
  TTestServer server({"--root", served.string()});
  TFormSettings s = Quiet("NO");
  s.RunOnShow = true;
  s.DownloadUrl = server.Url("/VL.ZIP");
  s.ProgramFolder = dir.Folder();
  TForm1 form(s);
  form.show();
  QTimer::singleShot(20000, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QApplication::exec(), 0);
  ASSERT_TRUE(form.LastRunEnd.has_value());
  EXPECT_EQ(*form.LastRunEnd, vl::TRunEnd::Done);
  // The downloaded package does not stay in the folder. The package's started program writes
  // VL.exe.log on its own, so the test waits for the file instead of reading it at once.
  EXPECT_FALSE(fs::exists(dir / "VL.zip"));
  EXPECT_TRUE(WaitForFile(dir / "VL.exe.log"));
}

// While the package arrives, a bar under the text shows its share of the announced
// length, or a busy bar when there is none; texts, size and button stay as they are.
TEST(Window, ProgressBarFollowsTheDownload) {
  // One server for both cases; the path's query picks how the package is sent.
  TTestServer server({});
  const struct {
    const char* Path;
    bool Busy;
    const char* Picture;
  } cases[] = {
      {"/slow?gap=0.15", false, "update-window-progress.png"},
      {"/slow?gap=0.15&nolength=1", true, "update-window-progress-busy.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    TTempDir dir("window-progress");
    TFormSettings s = Quiet("SE");
    s.RunOnShow = true;
    s.DownloadUrl = server.Url(c.Path);
    s.ProgramFolder = dir.Folder();
    TForm1 form(s);
    const QSize size = form.size();
    // The run pumps the events while it waits, so a timer looks at the window mid-run.
    bool seen = false;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
      if (seen || !form.ProgressBar1->isVisible()) return;
      // A bar with a length is looked at only after it passes 300, so the screenshot shows partial
      // progress; a busy bar, with maximum 0, is taken at once.
      if (form.ProgressBar1->maximum() != 0 && form.ProgressBar1->value() < 300) return;
      seen = true;
      const double f = form.Scale();
      auto px = [f](int v) { return static_cast<int>(std::lround(v * f)); };
      EXPECT_EQ(form.ProgressBar1->maximum() == 0, c.Busy);
      if (!c.Busy) {
        // Not yet full while the package is still arriving.
        EXPECT_LT(form.ProgressBar1->value(), 1000);
      }
      const QRect bar = form.ProgressBar1->geometry();
      EXPECT_GT(bar.top(), form.Label1->geometry().bottom()) << "under the text";
      EXPECT_LT(bar.bottom(), form.Button1->geometry().top()) << "above the button";
      EXPECT_TRUE(form.rect().contains(bar));
      // The window keeps the size it had before it was shown, bar or no bar.
      EXPECT_EQ(form.size(), size);
      EXPECT_EQ(form.Label1->text(), U("Uppdaterar till ny version av Vellora"));
      EXPECT_EQ(form.Button1->geometry(), QRect(px(184), px(88), px(75), px(25)));
      form.grab().save(QString::fromStdString((Artifacts() / c.Picture).string()));
    });
    look.start();
    form.show();
    ASSERT_TRUE(WaitFor([&form] { return form.LastRunEnd.has_value(); }));
    EXPECT_TRUE(seen) << "the bar was shown while the package arrived";
    EXPECT_FALSE(form.ProgressBar1->isVisible()) << "and hidden when the run ended";
  }
}

TEST(Window, EnterAndEscapeDoWhatTheButtonDoes) {
  // Return, keypad Enter and Escape each have to end the program with 0, as the button does.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    SCOPED_TRACE(key);
    TForm1 form(Quiet("SE"));
    form.show();
    QTimer::singleShot(50, [&form, key] { QTest::keyClick(&form, key); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QApplication::exec(), 0);
  }
}

TEST(Window, CloseWhileWaitingEndsTheRun) {
  TTempDir dir("window-close");
  TTestServer server({});
  TFormSettings s = Quiet("SE");
  s.RunOnShow = true;
  // A path on which no package arrives, so the run is still waiting when the button is clicked at
  // 300 ms; the cancel is expected to give exit status 8.
  s.DownloadUrl = server.Url("/silent");
  s.ProgramFolder = dir.Folder();
  TForm1 form(s);
  form.show();
  QTimer::singleShot(300, [&form] { QTest::mouseClick(form.Button1, Qt::LeftButton); });
  QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QApplication::exec(), 8);
  ASSERT_TRUE(form.LastRunEnd.has_value());
  EXPECT_EQ(*form.LastRunEnd, vl::TRunEnd::Cancelled);
  EXPECT_FALSE(fs::exists(dir / vl::TPackageInstall::WorkFolderName));
}

TEST(Prompts, OverwriteQuestionButtonsInOrder) {
  struct TCase {
    const char* Button;
    vl::TOverwriteAnswer Answer;
  };
  // A null button stands for pressing Escape, which is expected to answer Closed.
  const TCase cases[] = {{"Yes", vl::TOverwriteAnswer::Yes},
                         {"No", vl::TOverwriteAnswer::No},
                         {"NoToAll", vl::TOverwriteAnswer::NoToAll},
                         {"YesToAll", vl::TOverwriteAnswer::YesToAll},
                         {nullptr, vl::TOverwriteAnswer::Closed}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Button ? c.Button : "Escape");
    TQtPrompts prompts;
    QString text;
    std::vector<std::pair<int, QString>> order;
    // Records each button's x position with its text, so their order on screen can be checked
    // after the dialog closes.
    OnNextDialog([&](QWidget* dialog) {
      text = dialog->findChild<QLabel*>(QStringLiteral("Text"))->text();
      for (QPushButton* b : dialog->findChildren<QPushButton*>())
        order.emplace_back(b->x(), b->text());
      if (c.Button == nullptr) {
        QTest::keyClick(dialog, Qt::Key_Escape);
      } else {
        // Buttons are found by object name, which is the case's name without the "&" marks.
        dialog->findChild<QPushButton*>(QString::fromLatin1(c.Button))->click();
      }
    });
    EXPECT_EQ(prompts.ConfirmOverwrite("Overwrite file \"/p/å.txt\" with \"å.txt\""), c.Answer);
    EXPECT_EQ(text, U("Overwrite file \"/p/å.txt\" with \"å.txt\""));
    // Pairs sort by x first, so the order is left to right on screen.
    std::sort(order.begin(), order.end());
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0].second, QStringLiteral("&Yes"));
    EXPECT_EQ(order[1].second, QStringLiteral("&No"));
    EXPECT_EQ(order[2].second, QStringLiteral("N&o to All"));
    EXPECT_EQ(order[3].second, QStringLiteral("Yes to &All"));
  }
}

TEST(Prompts, PasswordDialogIsMaskedAndPrefilled) {
  TQtPrompts prompts;
  std::string password = "old";
  // The edit is masked, prefilled with "old" and fully selected, so typing replaces it: the result
  // is "sesam", not "oldsesam".
  OnNextDialog([](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Password for \"a.txt\""));
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("Password"));
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->text(), QStringLiteral("old"));
    EXPECT_EQ(edit->selectedText(), QStringLiteral("old"));
    EXPECT_EQ(edit->maxLength(), 255);
    dialog->grab().save(QString::fromStdString((Artifacts() / "password-dialog.png").string()));
    QTest::keyClicks(edit, QStringLiteral("sesam"));
    QTest::keyClick(edit, Qt::Key_Return);
  });
  EXPECT_TRUE(prompts.AskPassword("Password for \"a.txt\"", "Enter password: ", password));
  EXPECT_EQ(password, "sesam");

  // Cancel returns false and leaves the password as the last call set it.
  OnNextDialog(
      [](QWidget* dialog) { dialog->findChild<QPushButton*>(QStringLiteral("Cancel"))->click(); });
  EXPECT_FALSE(prompts.AskPassword("Password for \"a.txt\"", "Enter password: ", password));
  EXPECT_EQ(password, "sesam");
}

TEST(Prompts, WindowArchiverAsksThroughTheDialogs) {
  // The fixture's entries are made so that the archiver's first try, the empty password,
  // fails their check: an archive zipped here could pass it by chance and ask nothing.
  TTempDir dir("window-prompts");
  TForm1 form(Quiet("SE"));
  // This fixture is encrypted with "sesame", the password the dialog handler enters.
  form.ZipArchiver1->FileName = vl::test::Fixture("izip-crypt.zip");
  form.ZipArchiver1->OpenArchive();
  form.ZipArchiver1->BaseDir = dir / "out";
  bool asked = false;
  OnNextDialog([&asked](QWidget* dialog) {
    asked = dialog->objectName() == QLatin1String(TQtPrompts::PasswordDialogName);
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("Password"));
    edit->setText(QStringLiteral("sesame"));
    dialog->findChild<QPushButton*>(QStringLiteral("OK"))->click();
  });
  // Extraction stops in the password dialog; the handler types the password and confirms with OK.
  form.ZipArchiver1->ExtractFiles("readme.txt", 63, "");
  form.ZipArchiver1->CloseArchive();
  EXPECT_TRUE(asked);
  // The extracted file must equal the source file the fixture was made from.
  EXPECT_EQ(ReadFile(dir / "out/readme.txt"), ReadFile(vl::test::SourceTree() + "/readme.txt"));
}

}  // namespace

int main(int argc, char** argv) {
  // The tests need no screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Update"));
  return RUN_ALL_TESTS();
}
