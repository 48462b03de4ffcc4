// update_screenshot OUT.png [URL]: saves a picture of the updater's window as this build
// shows it. Without URL the window is shown with its start text; with URL the update run
// is made against that address in a scratch folder first, and the window is taken as the
// run leaves it (a failure text, say). A tool for documentation and demos; the updater
// itself takes no arguments.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "app/Unit1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Update"));
  const QStringList args = QApplication::arguments();
  if (args.size() < 2 || args.size() > 3) {
    std::fprintf(stderr, "usage: update_screenshot OUT.png [URL]\n");
    return 2;
  }
  QTemporaryDir scratch;
  TFormSettings settings = TFormSettings::FromBuild();
  settings.RunOnShow = args.size() == 3;
  if (settings.RunOnShow) {
    settings.DownloadUrl = args[2].toStdString();
    settings.ProgramFolder = QDir(scratch.path()).absolutePath().toStdString() + "/";
  }
  TForm1 form(settings);
  form.show();
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 200 ||
         (settings.RunOnShow && !form.LastRunEnd && timer.elapsed() < 60000)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  if (!form.grab().save(args[1])) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
    return 1;
  }
  return 0;
}
