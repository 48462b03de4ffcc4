// The program entry of the updater on Windows. It takes no arguments and reads no
// configuration: the language, the download address and the signing key are fixed by its
// build. The native window runs the update once it is on the screen; a failure leaves it
// open with its text until the user ends the program.
#include <memory>

#include "app/BuildSettings.h"
#include "app/UpdateRun.h"
#include "app/Win32Window.h"
#include "platform/FileSystem.h"

int main() {
  TFormSettings settings;
  settings.Language = vl::BuildLanguage();
  settings.DownloadUrl = vl::BuildDownloadUrl();
  settings.Run = [](vl::TZipArchiver& Archiver, const TRunHooks& Hooks) {
    vl::TUpdateSettings run;
    run.DownloadUrl = vl::BuildDownloadUrl();
    run.PublicKey = vl::BuildPublicKey();
    run.ProgramFolder = vl::ProgramFolder();
    // The run makes the HTTP client here and releases it before it ends.
    std::unique_ptr<vl::THttpClient> http;
    vl::TUpdateRun update(run, Archiver, http);
    update.OwnerWindow = Hooks.Owner;
    update.ProcessEvents = Hooks.ProcessEvents;
    update.OnProgress = Hooks.OnProgress;
    return update.Run();
  };
  TForm1 form(settings);
  form.Show();
  // 0 only when the new version is in place and started; see ExitStatusOf.
  return form.RunMessageLoop();
}
