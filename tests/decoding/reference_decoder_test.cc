// Differential test against independent decoders: Python's base64 and quopri
// modules (and coreutils' base64 -d) on valid encodings that Python itself
// produced. Skipped when the tools are not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "decoding/decode_stream.h"
#include "stream/stream.h"
#include "tests/decoding/decoder_harness.h"
#include "tests/support/test_util.h"

namespace zel::test {
namespace {

// Runs a shell command; returns its standard output, or none when it could
// not run or exited with a failure.
std::optional<std::string> RunCommand(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != 0) return std::nullopt;
  return out;
}

bool HavePython() {
  return RunCommand("python3 -c 'import base64, quopri' 2>/dev/null").has_value();
}

// For every sample file S, Python writes S.b64 (76-character lines with LF)
// and S.b64crlf (with CR LF), S.qp (text mode, LF line ends), S.qpcrlf (the
// same with CR LF, so the decoded text has CR LF too), S.qpbin (binary mode:
// the data's line breaks are escaped, soft breaks end in CR LF), and the
// decode of each as <encoded>.want.
const char kPythonScript[] = R"PY(
import base64, binascii, quopri, sys
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    qp = quopri.encodestring(data)
    encoded = {
        'b64': base64.encodebytes(data),
        'b64crlf': base64.encodebytes(data).replace(b'\n', b'\r\n'),
        'qp': qp,
        'qpcrlf': qp.replace(b'\n', b'\r\n'),
        'qpbin': binascii.b2a_qp(data, quotetabs=True, istext=False).replace(b'\n', b'\r\n'),
    }
    for suffix, text in encoded.items():
        open(path + '.' + suffix, 'wb').write(text)
        if suffix.startswith('b64'):
            want = base64.b64decode(text)
        else:
            want = quopri.decodestring(text)
        open(path + '.' + suffix + '.want', 'wb').write(want)
)PY";

std::vector<std::string> Samples() {
  std::vector<std::string> samples;
  samples.push_back("");
  samples.push_back("Hello, world.\n");
  samples.push_back(PseudoRandomBytes(5000, 1));  // binary
  std::string text;
  const char* words[] = {"caf\xe9", "na\xefve", "plain", "text", "with", "=", "tab\t", "end  "};
  unsigned x = 3;
  while (text.size() < 20000) {
    x = x * 1103515245 + 12345;
    text += words[(x >> 16) % 8];
    text += (x >> 8) % 9 == 0 ? "\n" : " ";
  }
  samples.push_back(text);
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += std::string(static_cast<size_t>(i % 160), 'x') + "\n";
  samples.push_back(lines);
  return samples;
}

TEST(ReferenceDecoderTest, AgreesWithPython) {
  if (!HavePython()) GTEST_SKIP() << "python3 with base64 and quopri is not available";
  ScopedTempDir dir;
  const std::vector<std::string> samples = Samples();
  std::string args;
  for (size_t i = 0; i < samples.size(); ++i) {
    const std::string path = dir.File("sample" + std::to_string(i));
    WriteFileBytes(path, samples[i]);
    args += " '" + path + "'";
  }
  WriteFileBytes(dir.File("make.py"), kPythonScript);
  ASSERT_TRUE(RunCommand("python3 '" + dir.File("make.py") + "'" + args).has_value());

  const bool haveCoreutils = RunCommand("base64 --version >/dev/null 2>&1").has_value();
  for (size_t i = 0; i < samples.size(); ++i) {
    for (const char* suffix : {"b64", "b64crlf", "qp", "qpcrlf", "qpbin"}) {
      const std::string encodedPath = dir.File("sample" + std::to_string(i) + "." + suffix);
      SCOPED_TRACE(encodedPath);
      const std::string encoded = ReadFileBytes(encodedPath);
      const std::string want = ReadFileBytes(encodedPath + ".want");
      const bool base64 = suffix[0] == 'b';
      if (std::string(suffix) != "qpcrlf") {
        EXPECT_EQ(want, samples[i]);  // Python's round trip
      }

      const Decoded whole = base64 ? RunBase64(encoded) : RunQuotedPrintable(encoded);
      EXPECT_EQ(whole.bytes, want);
      EXPECT_EQ(whole.errors, 0);

      InputStream input;
      OutputStream output;
      ASSERT_TRUE(input.Open(encodedPath.c_str()));
      ASSERT_TRUE(output.Open(dir.File("decoded").c_str()));
      EXPECT_EQ(DecodeStream(input, output, base64 ? EncodingBase64 : EncodingQuotedPrintable), 0);
      output.Close();
      EXPECT_EQ(ReadFileBytes(dir.File("decoded")), want);

      if (std::string(suffix) == "b64" && haveCoreutils) {
        EXPECT_EQ(RunCommand("base64 -d '" + encodedPath + "'"), want);
      }
    }
  }
}

}  // namespace
}  // namespace zel::test
