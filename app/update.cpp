// The program entry of the updater. It takes no arguments and reads no configuration: the
// language, the download address and the signing key are fixed by its build.
#include <QApplication>

#include "app/EndSignals.h"
#include "app/Unit1.h"

int main(int argc, char** argv) {
  QApplication Application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Update"));
  TForm1 form;
  Form1 = &form;
  const TEndSignals endSignals([&form] { form.close(); });
  form.show();
  QApplication::exec();
  // 0 only when the new version is in place and started; see ExitStatusOf.
  return form.ExitStatus();
}
