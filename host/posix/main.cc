#include <csignal>
#include <string>
#include <vector>

#include "host/engine_pass.h"
#include "host/host_run.h"

int main(int argc, char** argv) {
  // A reader that goes away (zelmail ... | head) must give exit status 3 and a
  // message, not a silent death by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  zel::host::EnginePass pass;
  return zel::host::RunHost(args, "zelmail", pass);
}
