#include "platform/signal_cleanup.h"

#include <csignal>
#include <ctime>
#include <initializer_list>
#include <unistd.h>

#include "platform/cleanup_registry.h"

namespace zel::platform {
namespace {

// Set once before the handlers are installed; read only by them.
int (*volatile runningChildGroup)() = nullptr;

void OnTerminationSignal(int signal) {
  if (runningChildGroup != nullptr) {
    const int group = runningChildGroup();
    if (group > 0) ::kill(-group, SIGKILL);
  }
  // A worker thread may be between making a file and registering it.
  StopCreations();
  for (int i = 0; i < 100 && CreationsUnderWay() > 0; ++i) {
    timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  RemoveRegisteredFiles();
  ::_exit(128 + signal);
}

}  // namespace

void InstallSignalCleanup(int (*childProcessGroup)()) {
  runningChildGroup = childProcessGroup;
  struct sigaction action = {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  // One cleanup at a time: a second signal waits for the first to finish.
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, s);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace zel::platform
