// Signal handlers of the command-line companion.
#include "CliSignals.h"

#include <signal.h>

#include "SafeWrite.h"

namespace {

// Only async-signal-safe work: unlink, then the signal again with its default action so that
// the parent sees how the program ended.
void OnEndingSignal(int signal)
{
  IEUnlinkPendingFiles();
  struct sigaction dflt {};
  dflt.sa_handler = SIG_DFL;
  sigemptyset(&dflt.sa_mask);
  ::sigaction(signal, &dflt, nullptr);
  ::raise(signal);
}

}  // namespace

void CliRemoveTemporaryFilesOnSignals()
{
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  // While one handler runs, the other ending signals wait.
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, s);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    // A signal ignored by the caller (nohup) stays ignored.
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}
