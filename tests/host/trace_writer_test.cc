/*
 * Checks the text a TraceWriter leaves in a stdio file, call by call. BytesToJson is tested alone
 * first, since header, charset and name strings are expected in the same escaped form. One
 * sequence of calls is then read back and compared as a whole, which fixes key order and line ends
 * as well as values. The last case uses a device that refuses writes to see that Ok reports the
 * loss.
 */
#include "host/trace_writer.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace zel::host {
namespace {

// The rewind is required between writing and reading the same stream, and it also starts the
// reading at the first line. The character is held in an int so that byte 0xFF is not mistaken for
// EOF.
std::string ReadBack(std::FILE* file) {
  std::rewind(file);
  std::string text;
  int c;
  while ((c = std::fgetc(file)) != EOF) text += static_cast<char>(c);
  return text;
}

TEST(TraceWriterTest, BytesBecomeCodePointsOfTheSameValue) {
  // A null pointer and an empty string stay distinct: null without quotes against a quoted empty
  // string.
  EXPECT_EQ(BytesToJson(nullptr), "null");
  EXPECT_EQ(BytesToJson(""), "\"\"");
  EXPECT_EQ(BytesToJson("caf\xe9"), "\"caf\\u00e9\"");
  EXPECT_EQ(BytesToJson("\xff\x80"), "\"\\u00ff\\u0080\"");
  // Bytes that are valid UTF-8 are still bytes, not one character.
  EXPECT_EQ(BytesToJson("\xc3\xa9"), "\"\\u00c3\\u00a9\"");
  // CR, LF and tab have short escapes, while another control byte such as 0x01 takes the
  // four-digit form.
  EXPECT_EQ(BytesToJson("a\"b\\c\r\n\t\x01"), "\"a\\\"b\\\\c\\r\\n\\t\\u0001\"");
}

TEST(TraceWriterTest, OneLinePerCallInTheDocumentedShape) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  TraceWriter trace(file);
  trace.OnMessageStart(false);
  trace.GetCheckedMark();
  trace.OnMessageHeaders("Subject: x\r\n");
  trace.OnMessageCharset("us-ascii");
  trace.AllowExtraction(true);
  // The last argument has three outcomes, covered by these three calls: false, true, and no value,
  // which is written as null.
  trace.OnExtractedFile("a.pdf", false, "Content-Type: application/pdf\r\n", 123, "ab12", false);
  trace.OnExtractedFile("b.txt", false, nullptr, 0, "e3", true);
  trace.OnExtractedFile("message.htm", true, "", 7, "cd", std::nullopt);
  trace.AllowCertification(true);
  trace.GetCertificationCharset();
  trace.GetCertificationText(false);
  EXPECT_TRUE(trace.Ok());
  EXPECT_EQ(ReadBack(file),
            "{\"call\":\"OnMessageStart\",\"flag\":false}\n"
            "{\"call\":\"GetCheckedMark\"}\n"
            "{\"call\":\"OnMessageHeaders\",\"headers\":\"Subject: x\\r\\n\"}\n"
            "{\"call\":\"OnMessageCharset\",\"charset\":\"us-ascii\"}\n"
            "{\"call\":\"AllowExtraction\",\"answer\":true}\n"
            "{\"call\":\"OnExtractedFile\",\"name\":\"a.pdf\",\"html\":false,"
            "\"headers\":\"Content-Type: application/pdf\\r\\n\",\"size\":123,\"sha256\":\"ab12\","
            "\"drop\":false}\n"
            "{\"call\":\"OnExtractedFile\",\"name\":\"b.txt\",\"html\":false,\"headers\":null,"
            "\"size\":0,\"sha256\":\"e3\",\"drop\":true}\n"
            "{\"call\":\"OnExtractedFile\",\"name\":\"message.htm\",\"html\":true,\"headers\":\"\","
            "\"size\":7,\"sha256\":\"cd\",\"drop\":null}\n"
            "{\"call\":\"AllowCertification\",\"answer\":true}\n"
            "{\"call\":\"GetCertificationCharset\"}\n"
            "{\"call\":\"GetCertificationText\",\"answer\":false}\n");
  std::fclose(file);
}

TEST(TraceWriterTest, ReportsAFileThatTakesNoWrites) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  TraceWriter trace(full);
  // This line is short enough to sit in the stdio buffer, so Ok can turn false only if the data
  // has been flushed to the device by then.
  trace.GetCheckedMark();
  EXPECT_FALSE(trace.Ok());
  std::fclose(full);
}

}  // namespace
}  // namespace zel::host
