// Compiled by the ignored_result test once for each ZEL_CASE. Case 0 uses
// every result and must build; each other case drops one result that a caller
// must not ignore, and the build (warnings as errors) must refuse it. A case
// that builds means a fallible call lost its [[nodiscard]].
#include <cstdint>
#include <string>

#include "decoding/uudecode.h"
#include "engine/mail_processor.h"
#include "engine/part_walker.h"
#include "host/input_file.h"
#include "milter/message_spool.h"
#include "platform/file.h"
#include "platform/temp_file.h"
#include "stream/stream.h"

namespace {

[[maybe_unused]] int UseAll(zel::platform::FileHandle file, zel::InputStream& in, const char* path,
                            zel::host::MessageInput& message, zel::milter::MessageSpool& spool,
                            zel::MailProcessor& engine, zel::Pass& pass, zel::PartContext& part) {
  zel::OutputStream out;
  std::string error;
  int failures = 0;
#if ZEL_CASE == 1
  zel::platform::WriteFile(file, "x", 1);
#elif ZEL_CASE == 2
  zel::platform::CloseFile(file);
#elif ZEL_CASE == 3
  in.Open(path);
#elif ZEL_CASE == 4
  zel::platform::TempFile temp;
  temp.Create("zel");
#elif ZEL_CASE == 5
  zel::UudecodeState state;
  char decoded[4];
  zel::DecodeUuencode("M", 1, decoded, 4, &state);
#elif ZEL_CASE == 6
  message.Open(path, 0, error);
#elif ZEL_CASE == 7
  spool.Open();
#elif ZEL_CASE == 8
  engine.Process(path, path, false);
#elif ZEL_CASE == 9
  zel::DispatchPart(pass, in, out, part, 0);
#endif
  if (!zel::platform::WriteFile(file, "x", 1)) ++failures;
  if (!zel::platform::CloseFile(file)) ++failures;
  if (!in.Open(path)) ++failures;
  if (!message.Open(path, 0, error)) ++failures;
  if (!spool.Open()) ++failures;
  if (engine.Process(path, path, false) == zel::RewriteFailed) ++failures;
  if (zel::DispatchPart(pass, in, out, part, 0) != zel::PartResult::kWritten) ++failures;
  return failures;
}

}  // namespace
