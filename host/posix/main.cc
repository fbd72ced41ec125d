#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "host/batch_run.h"
#include "host/engine_pass.h"
#include "host/host_run.h"
#include "host/scan_runner.h"
#include "platform/signal_cleanup.h"

int main(int argc, char** argv) {
  // A reader that goes away (zelmail ... | head) must give exit status 3 and a
  // message, not a silent death by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Told to stop, kill a running scanner and remove every temporary file
  // first; past a file-size limit, fail the write rather than die with the
  // files left.
  // Several worker threads may each run one.
  zel::platform::InstallSignalCleanup([]() {
    zel::host::StopRunningScans();
    return 0;
  });
  std::vector<std::string> args(argv + 1, argv + argc);
  zel::host::EnginePass pass;
  zel::host::ThreadedBatch batch([] { return std::make_unique<zel::host::EnginePass>(); });
  return zel::host::RunHost(args, "zelmail", pass, &batch);
}
