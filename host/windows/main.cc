// zelhost.exe: the command-line host's options and trace on Windows, with
// the pass run by zelmail.dll through COM. The component is created by its
// CLSID, so the DLL must have been registered (regsvr32 zelmail.dll); the
// options become the answers of an IZelMailTestCallback, exactly as the
// Linux host's sink gives them.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "component/ansi_text.h"
#include "component/zelmail_com.h"
#include "host/option_sink.h"
#include "host/options.h"
#include "host/output_file.h"
#include "host/scan_runner.h"
#include "host/trace_writer.h"
#include "host/windows/sink_callback.h"

namespace zel::host {

namespace {

constexpr const char* kProgramName = "zelhost";

enum ExitStatus : int {
  ExitClean = 0,
  ExitModified = 1,
  ExitUncertified = 2,
  ExitFailed = 3,
  ExitUsage = 64,
};

void Report(const std::string& subject, const std::string& text) {
  std::string line = std::string(kProgramName) + ": ";
  if (!subject.empty()) line += subject + ": ";
  line += text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::string HexCode(HRESULT hr) {
  char text[16];
  wsprintfA(text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// The component would take a missing input as a failed pass; the user is
// better served by being told why.
bool CheckReadable(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  errno = 0;
  std::fgetc(file);
  bool ok = !std::ferror(file);
  if (!ok) error = std::strerror(errno != 0 ? errno : EIO);
  std::fclose(file);
  return ok;
}

class ScratchGuard {
 public:
  ~ScratchGuard() { DiscardScratch(path); }
  std::string path;
};

// A BSTR owned for the duration of a call.
class OwnedBstr {
 public:
  explicit OwnedBstr(const char* text) {
    if (text != nullptr) value_ = AnsiToBstr(text);
  }
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;
  ~OwnedBstr() { ::SysFreeString(value_); }
  BSTR get() const { return value_; }

 private:
  BSTR value_ = nullptr;
};

class ComApartment {
 public:
  ComApartment() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

class ComponentRef {
 public:
  ~ComponentRef() {
    if (object != nullptr) object->Release();
  }
  IZelMailTest* object = nullptr;
};

int Run(const std::vector<std::string>& args) {
  ParseResult parsed = ParseOptions(args);
  switch (parsed.status) {
    case ParseStatus::kHelp:
      return WriteStandardOutput(HelpText(kProgramName)) ? ExitClean : ExitFailed;
    case ParseStatus::kVersion:
      return WriteStandardOutput(VersionText(kProgramName)) ? ExitClean : ExitFailed;
    case ParseStatus::kUsageError:
      Report("", parsed.error + " (see --help)");
      return ExitUsage;
    case ParseStatus::kRun:
      break;
  }
  const HostOptions& options = parsed.options;

  std::FILE* traceFile = nullptr;
  if (options.tracePath) {
    traceFile = std::fopen(options.tracePath->c_str(), "wb");
    if (traceFile == nullptr) {
      Report(*options.tracePath, std::string("cannot create trace: ") + std::strerror(errno));
      return ExitFailed;
    }
  }
  TraceWriter trace(traceFile);
  auto closeTrace = [&]() -> bool {
    if (traceFile == nullptr) return true;
    bool ok = trace.ok() && std::fclose(traceFile) == 0;
    traceFile = nullptr;
    return ok;
  };

  std::string error;
  if (!CheckReadable(options.input, error)) {
    closeTrace();
    Report(options.input, "cannot read input: " + error);
    return ExitFailed;
  }

  ScratchGuard scratch;
  if (!options.dryRun) {
    if (options.OutputToStandardOutput()) {
      scratch.path = CreateScratchInTempDirectory(error);
      if (scratch.path.empty()) {
        closeTrace();
        Report("standard output", "cannot create temporary file: " + error);
        return ExitFailed;
      }
    } else {
      scratch.path = CreateScratchBeside(options.output, error);
      if (scratch.path.empty()) {
        closeTrace();
        Report(options.output, "cannot create output: " + error);
        return ExitFailed;
      }
    }
  }

  // A single-threaded apartment: the custom interfaces have no proxy.
  ComApartment apartment;
  if (FAILED(apartment.result())) {
    closeTrace();
    Report("", "cannot start COM: " + HexCode(apartment.result()));
    return ExitFailed;
  }
  ComponentRef component;
  HRESULT hr = ::CoCreateInstance(CLSID_ZelMailTest, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IZelMailTest, reinterpret_cast<void**>(&component.object));
  if (FAILED(hr)) {
    closeTrace();
    Report("zelmail.dll", "cannot create ZelMailTest (is the module registered?): " + HexCode(hr));
    return ExitFailed;
  }

  const std::vector<std::string>& scanCommand = options.scanCommand;
  auto scan = [&scanCommand](const std::string& path) { return RunScanCommand(scanCommand, path); };
  OptionSink sink(options, traceFile != nullptr ? &trace : nullptr, scan);
  SinkCallback callback(sink);
  if (!options.noHost) component.object->SetCallback(&callback);

  OwnedBstr input(options.input.c_str());
  OwnedBstr output(options.dryRun ? nullptr : scratch.path.c_str());
  hr = component.object->ProcessMessage(input.get(), output.get(),
                                        options.flag ? VARIANT_TRUE : VARIANT_FALSE);

  if (!closeTrace()) {
    Report(*options.tracePath, "cannot write trace");
    return ExitFailed;
  }
  if (sink.failed()) {
    Report(options.input, sink.failure());
    return ExitFailed;
  }
  int result;
  if (hr == S_MAIL_CLEAN) {
    result = ExitClean;
  } else if (hr == S_MAIL_MODIFIED) {
    result = ExitModified;
  } else if (hr == S_MAIL_UNCERTIFIED) {
    result = ExitUncertified;
  } else {
    Report(options.input, "the message could not be processed (" + HexCode(hr) + ")");
    return ExitFailed;
  }

  if (!options.dryRun) {
    if (options.OutputToStandardOutput()) {
      if (!CopyToStandardOutput(scratch.path, error)) {
        Report("standard output", "write failed: " + error);
        return ExitFailed;
      }
    } else {
      if (!PublishScratch(scratch.path, options.output, error)) {
        Report(options.output, "cannot write output: " + error);
        return ExitFailed;
      }
      scratch.path.clear();
    }
  }

  for (const std::string& name : options.headers) {
    OwnedBstr headerName(name.c_str());
    BSTR value = nullptr;
    if (component.object->GetHeader(headerName.get(), &value) != S_OK) continue;
    AnsiText line(value);
    ::SysFreeString(value);
    if (!WriteStandardOutput(std::string(line.get() != nullptr ? line.get() : "") + "\n")) {
      Report("standard output", "write failed");
      return ExitFailed;
    }
  }
  return result;
}

}  // namespace

}  // namespace zel::host

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return zel::host::Run(args);
}
