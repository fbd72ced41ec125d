#include "engine/mail_processor.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "engine/body_part_scanner.h"
#include "engine/content_type.h"
#include "engine/header_block.h"
#include "engine/part_context.h"
#include "engine/part_input.h"
#include "engine/part_output.h"
#include "engine/part_walker.h"
#include "engine/secure_mime.h"
#include "stream/stream.h"
#include "platform/file.h"
#include "platform/random.h"
#include "platform/system_clock.h"

namespace zel {
namespace {

constexpr const char* kDefaultContentType = "Content-Type: text/plain; charset=us-ascii";

// How the top level of a message is written.
struct TopLevelForm {
  std::optional<std::string> boundary;  // the container's or the message's own boundary
  bool closeAtEnd = false;              // wrapped in a new multipart/mixed container
  bool headersWritten = false;
  bool isProtected = false;  // signed or S/MIME: left alone unless something is dropped
  bool writeEncodingLine = false;
  bool boundaryFailed = false;  // a new container was needed and no boundary could be made
};

// Plain text that readers show as a file or decode first: a name, an
// attachment disposition, or base64 or uuencode.
bool IsTextItem(const ContentType& ct, const PartContext& top) {
  if (GetParam(ct, "name") != nullptr) return true;
  if (top.hasEncoding && (top.encoding == EncodingBase64 || top.encoding == EncodingUuencode)) return true;
  if (!top.dispositionLine) return false;
  std::vector<ContentTypeParam> params;
  NormalizeParamLine(*top.dispositionLine, params);
  return FindParam(params, "filename") != nullptr ||
         top.dispositionLine->find("attachment") != std::string::npos;
}

// `delimited`: a delimiter line of the multipart's boundary opens a body part.
// `textItem`: see IsTextItem.
TopLevelForm Classify(const ContentType& ct, bool delimited, bool textItem, MailProcessor& engine) {
  TopLevelForm form;
  const bool multipart = EqualsIgnoreCase(ct.type.c_str(), "multipart");
  const std::optional<std::string> usable = multipart && delimited ? UsableBoundary(ct) : std::nullopt;
  const char* ownBoundary = usable ? usable->c_str() : nullptr;
  // Mixed and signed keep their own container, so they need their own
  // boundary; without one they are wrapped like any other multipart.
  if (ownBoundary != nullptr && EqualsIgnoreCase(ct.subtype.c_str(), "mixed")) {
    form.boundary = ownBoundary;
    form.headersWritten = true;
  } else if (ownBoundary != nullptr && EqualsIgnoreCase(ct.subtype.c_str(), "signed")) {
    form.boundary = ownBoundary;
    form.isProtected = true;
  } else if (multipart) {
    form.boundary = engine.MakeBoundary();
    form.closeAtEnd = true;
    form.boundaryFailed = !form.boundary;
  } else if (IsSecureMime(ct)) {
    form.isProtected = true;
  } else if (EqualsIgnoreCase(ct.type.c_str(), "text") &&
             EqualsIgnoreCase(ct.subtype.c_str(), "plain") && !textItem) {
    form.headersWritten = true;
    form.writeEncodingLine = true;
  } else {
    form.boundary = engine.MakeBoundary();
    form.closeAtEnd = true;
    form.boundaryFailed = !form.boundary;
  }
  return form;
}

void WriteContainerHeader(OutputStream& output, const std::string& mark,
                          const std::string& boundary) {
  std::optional<ContentType> container = CreateContentType("multipart", "mixed");
  // Without memory for the record or its parameters, the line is written by hand.
  if (container && (mark.empty() || AddParam(*container, "x-zel-checked", mark.c_str())) &&
      AddParam(*container, "boundary", boundary.c_str())) {
    if (std::optional<std::string> line = FormatContentType(*container)) {
      output.WriteText(line->c_str()).WriteText("\r\n");
    }
  } else {
    output.WriteText("Content-Type:").WriteText(" multipart/mixed; ").WriteText("boundary");
    output.WriteText("=").WriteText(boundary.c_str());
    if (!mark.empty()) output.WriteText("; ").WriteText("x-zel-checked=").WriteText(mark.c_str());
    output.WriteText("\r\n");
  }
  output.WriteText("\r\n");
}

void WriteCertification(OutputStream& output, const std::optional<std::string>& boundary,
                        const std::string& charset, const std::string& mark,
                        const std::string& text) {
  if (boundary) {
    WriteDelimiter(output, *boundary, false);
    output.WriteText("Content-Type:").WriteText(" text/plain; x-zel=cert");
    if (!charset.empty()) output.WriteText("; charset=").WriteText(charset.c_str());
    if (!mark.empty()) output.WriteText("; ").WriteText("x-zel-checked").WriteText("=").WriteText(mark.c_str());
    output.WriteText("\r\n");
    output.WriteText("Content-Transfer-Encoding: 8bit").WriteText("\r\n");
    output.WriteText("Content-Disposition:").WriteText(" inline").WriteText("\r\n");
    output.WriteText("Content-Description:").WriteText(" \"ZEL certification\"").WriteText("\r\n");
    output.WriteText("\r\n");
    if (!mark.empty()) output.WriteText("\r\n\r\n");
  } else {
    // After a plain-text or S/MIME body: a signature separator.
    output.WriteText("\r\n\r\n-- \r\n");
  }
  output.WriteText(text.c_str()).WriteText("\r\n");
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Reads past a UTF-8 byte order mark at the start of the input; false (the
// input where it was) when there is none.
bool SkipByteOrderMark(InputStream& input) {
  char start[3];
  if (input.ReadBlock(start, sizeof start) == sizeof start && std::memcmp(start, kByteOrderMark, 3) == 0) {
    return true;
  }
  input.SetState(kGood);
  input.SeekRead(0);
  return false;
}

// Whether a DKIM-Signature field of the block lists `name` in its h= tag:
// the signer covered that field, so it must stay as it is.
bool SignedByDkim(const HeaderBlock& block, const char* name) {
  std::size_t pos = 0;
  while (pos < block.size()) {
    const std::size_t lineEnd = block.find('\n', pos);
    std::size_t end = lineEnd == std::string::npos ? block.size() : lineEnd;
    if (block.size() - pos >= 15 &&
        EqualsIgnoreCase(block.substr(pos, 15).c_str(), "DKIM-Signature:")) {
      while (end < block.size() && end + 1 < block.size() &&
             (block[end + 1] == ' ' || block[end + 1] == '\t')) {
        const std::size_t next = block.find('\n', end + 1);
        end = next == std::string::npos ? block.size() : next;
      }
      // The tags, without folding white space.
      std::string tags;
      for (std::size_t i = pos + 15; i < end; ++i) {
        const char c = block[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') tags += c;
      }
      std::size_t tag = 0;
      while (tag < tags.size()) {
        std::size_t semi = tags.find(';', tag);
        if (semi == std::string::npos) semi = tags.size();
        if (tags.compare(tag, 2, "h=") == 0) {
          std::size_t field = tag + 2;
          while (field < semi) {
            std::size_t colon = tags.find(':', field);
            if (colon == std::string::npos || colon > semi) colon = semi;
            if (EqualsIgnoreCase(tags.substr(field, colon - field).c_str(), name)) return true;
            field = colon + 1;
          }
        }
        tag = semi + 1;
      }
    }
    if (end >= block.size()) break;
    pos = end + 1;
  }
  return false;
}

// The message as read from `start` in `input`, where its header section
// `original` stands as stored, after "X-Zel-Checked: MARK" (when there is a
// mark); an X-Zel-Checked field that came with the message goes, unless DKIM
// signed it. The rest is copied in blocks.
bool WriteAsRead(InputStream& input, OutputStream& output, std::int64_t start,
                 const HeaderBlock& original, const std::string& mark, char* buffer,
                 std::size_t size) {
  const std::size_t firstEnd = original.find('\n');
  const char* lineEnd =
      firstEnd != std::string::npos && firstEnd > 0 && original[firstEnd - 1] == '\r' ? "\r\n" : "\n";
  if (original.empty() || firstEnd == std::string::npos) lineEnd = "\r\n";
  if (!mark.empty()) output.WriteText("X-Zel-Checked: ").WriteText(mark.c_str()).WriteText(lineEnd);
  const bool keepOld = SignedByDkim(original, "X-Zel-Checked");
  std::size_t pos = 0;
  bool dropping = false;
  while (pos < original.size()) {
    std::size_t end = original.find('\n', pos);
    end = end == std::string::npos ? original.size() : end + 1;
    const char first = original[pos];
    if (first != ' ' && first != '\t') {
      dropping = !keepOld && original.size() - pos >= 14 &&
                 EqualsIgnoreCase(original.substr(pos, 14).c_str(), "X-Zel-Checked:");
    }
    if (!dropping) output.WriteBytes(original.data() + pos, end - pos);
    pos = end;
  }
  input.SetState(kGood);
  input.SeekRead(start + static_cast<std::int64_t>(original.size()));
  while (input.Good()) {
    const std::size_t n = input.ReadBlock(buffer, size);
    if (n > 0) output.WriteBytes(buffer, n);
  }
  return !input.HadError();
}

std::uint64_t TemporaryDiskLimit(const PassLimits& limits, InputStream& input) {
  if (limits.temporaryDiskBytes != 0) return limits.temporaryDiskBytes;
  const std::int64_t size = input.Size();
  const std::uint64_t input4 = size > 0 ? static_cast<std::uint64_t>(size) * 4 : 0;
  return input4 + limits.temporaryDiskExtraBytes;
}

}  // namespace

int MailProcessor::Process(const char* inputPath, const char* outputPath, bool flag) {
  const char* path = outputPath != nullptr ? outputPath : platform::NullDevicePath();
  return ProcessGuarded(
      inputPath,
      [this, path](OutputStream& output) {
        if (output.Open(path)) return true;
        RecordFailure(failure, FailureKind::kOutput,
                      std::string(path) + ": cannot open output: " + platform::LastErrorText());
        return false;
      },
      flag);
}

int MailProcessor::Process(const char* inputPath, platform::FileHandle file, bool flag) {
  return ProcessGuarded(
      inputPath,
      [this, file](OutputStream& output) {
        if (output.OpenHandle(file)) return true;
        RecordFailure(failure, FailureKind::kOutput, "no output file");
        return false;
      },
      flag);
}

template <typename OpenOutput>
int MailProcessor::ProcessGuarded(const char* inputPath, OpenOutput openOutput, bool flag) {
  failure = PassFailure();
  // Every temporary file belongs to a scoped owner inside the pass, so by the
  // time anything thrown is caught here they are all gone.
  try {
    if (inputPath == nullptr) {
      RecordFailure(failure, FailureKind::kInput, "no input file");
      return RewriteFailed;
    }
    InputStream input;
    // A message that does not exist is a failure, not an empty message.
    if (!input.Open(inputPath)) {
      RecordFailure(failure, FailureKind::kInput,
                    std::string(inputPath) + ": cannot open input: " + platform::LastErrorText());
      return RewriteFailed;
    }
    OutputStream output;
    if (!openOutput(output)) return RewriteFailed;
    output.StartWriteBack(writeBackInterval);
    int result = RewriteMessage(input, output, flag);
    output.Close();
    if (input.HadError()) {
      // The walk may have told of this read error first, without the file's name.
      if (failure.kind == FailureKind::kInput) failure = PassFailure();
      RecordFailure(failure, FailureKind::kInput,
                    std::string(inputPath) + ": read failed: " + input.ErrorText());
      result = RewriteFailed;
    }
    if (output.HadError()) {
      RecordFailure(failure, FailureKind::kOutput, "cannot write the output: " + output.ErrorText());
      result = RewriteFailed;
    }
    if (result == RewriteFailed) RecordFailure(failure, FailureKind::kInput, "the message could not be processed");
    return result;
  } catch (const std::bad_alloc&) {
    failure = PassFailure{FailureKind::kMemory, "out of memory"};
  } catch (const std::exception& e) {
    failure = PassFailure{FailureKind::kHost, std::string("the host failed: ") + e.what()};
  } catch (...) {
    failure = PassFailure{FailureKind::kHost, "the host failed"};
  }
  return RewriteFailed;
}

int MailProcessor::RewriteMessage(InputStream& input, OutputStream& output, bool flag) {
  failure = PassFailure();
  checkedMark.clear();
  if (sink != nullptr) {
    sink->OnMessageStart(flag);
    sink->GetCheckedMark(checkedMark);
  }
  modified = false;
  Pass pass(sink, checkedMark, modified, failure, limits);
  pass.reporter = cutReporter;
  pass.notices = noticeWriter;
  pass.tempDiskLimit = TemporaryDiskLimit(limits, input);
  pass.scratch.diskBytesLeft = pass.tempDiskLimit;
  pass.copyBodyParts = copyBodyParts;
  pass.namedItems = namedItems;
  pass.scratch.bytesLeft = scratchBudget;
  writtenAsRead = false;
  const bool ifModified = rewriteMode == RewriteMode::kIfModified;
  pass.checkSections = ifModified;
  // Editors that save mail as UTF-8 put a byte order mark before the first
  // header line, and readers look past it; it stays where it was. One that
  // no header section follows is part of the body, as before.
  bool byteOrderMark = SkipByteOrderMark(input);
  std::optional<HeaderBlock> block = ReadPartHeaders(pass, input);
  if (byteOrderMark && block && block->empty()) {
    byteOrderMark = false;
    input.SetState(kGood);
    input.SeekRead(0);
    block = ReadPartHeaders(pass, input);
  }
  const std::int64_t messageStart = byteOrderMark ? 3 : 0;
  if (!block) {
    RecordFailure(failure, FailureKind::kInput, "the message has no header section");
    return RewriteFailed;
  }
  CheckSection(pass, input, messageStart, *block);
  // What an unchanged message is written back with.
  std::optional<HeaderBlock> original;
  if (ifModified && pass.reshaped == 0) original = *block;
  if (sink != nullptr) sink->OnMessageHeaders(block->c_str());

  PartContext top;
  top.closeAtEnd = true;
  top.headersWritten = true;

  ExtractHeader(*block, "Mime-Version:");
  std::optional<std::string> typeLine = ExtractHeader(*block, "Content-Type:");
  if (!typeLine) typeLine = kDefaultContentType;
  std::optional<ContentType> contentType = ReadPartContentType(typeLine->c_str());
  if (!contentType) {
    typeLine = kDefaultContentType;
    contentType = ParseContentType(typeLine->c_str());
  }
  if (sink != nullptr) {
    if (const char* charset = GetParam(*contentType, "charset")) sink->OnMessageCharset(charset);
  }
  std::optional<std::string> encodingLine = ExtractHeader(*block, "Content-Transfer-Encoding:");
  top.dispositionLine = ExtractHeader(*block, "Content-Disposition:");
  top.contentTypeLine = std::move(typeLine);
  if (encodingLine) {
    top.hasEncoding = true;
    top.encoding = ParseTransferEncoding(encodingLine->c_str());
  }

  if (byteOrderMark) output.WriteBytes(kByteOrderMark, 3);
  output.WriteText(block->c_str());
  output.WriteText("Mime-Version:").WriteText(" 1.0").WriteText("\r\n");

  // A multipart whose body no delimiter opens is taken whole, like any other
  // single part, so the container is a new one.
  bool delimited = false;
  if (EqualsIgnoreCase(contentType->type.c_str(), "multipart")) {
    if (std::optional<std::string> boundary = UsableBoundary(*contentType)) {
      char line[kLineBufferSize];
      delimited = OpensBodyPart(input, *boundary, line);
    }
  }
  TopLevelForm form = Classify(*contentType, delimited, IsTextItem(*contentType, top), *this);
  contentType.reset();
  if (form.boundaryFailed) {
    RecordFailure(failure, FailureKind::kOutput,
                  "no container boundary: the system's random generator failed");
    return RewriteFailed;
  }
  top.closeAtEnd = form.closeAtEnd;
  top.headersWritten = form.headersWritten;
  if (form.writeEncodingLine && top.hasEncoding) {
    if (std::optional<std::string> line = FormatTransferEncoding(top.encoding)) {
      output.WriteText(line->c_str()).WriteText("\r\n");
    }
  }
  if (form.closeAtEnd) WriteContainerHeader(output, checkedMark, *form.boundary);
  const std::int64_t partMark = output.TellWrite();
  if (form.closeAtEnd) WriteDelimiter(output, *form.boundary, false);

  PartResult partResult = DispatchPart(pass, input, output, top, 0);
  if (partResult == PartResult::kFailed) modified = true;
  // In the container the notice takes the dropped body's place.
  if (partResult == PartResult::kDropped && form.closeAtEnd && !pass.Failed()) {
    output.TruncateAt(partMark);
    WriteDelimiter(output, *form.boundary, false);
    if (WriteDropNotice(pass, output, 0)) partResult = PartResult::kWritten;
  }
  // A part dropped or cut leaves no empty body part in the container, which
  // the next pass would read as a part of its own.
  if (partResult != PartResult::kWritten && form.closeAtEnd) {
    output.TruncateAt(partMark);
    pass.lineOpen = false;
  }

  // A clean message that cannot be written back as read is changed all the
  // same: it is certified and reported as modified, like one from which
  // something was dropped.
  if (ifModified && pass.reshaped != 0 && !pass.Failed()) modified = true;
  int result = RewriteUncertified;
  const bool certify =
      (!form.isProtected && sink != nullptr && sink->AllowCertification()) || modified;
  if (certify && sink != nullptr) {
    std::string charset;
    std::string text;
    sink->GetCertificationCharset(charset);
    if (sink->GetCertificationText(text)) {
      if (form.boundary) EndOpenLine(pass, output);
      WriteCertification(output, form.boundary, charset, checkedMark, text);
    }
    result = modified ? RewriteModified : RewriteClean;
  }
  if (form.boundary) WriteDelimiter(EndOpenLine(pass, output), *form.boundary, true);
  if (original && !modified && pass.reshaped == 0 && !pass.Failed() && output.Good()) {
    output.TruncateAt(0);
    if (byteOrderMark) output.WriteBytes(kByteOrderMark, 3);
    if (!WriteAsRead(input, output, messageStart, *original, checkedMark, pass.line, kLineBufferSize)) {
      FailRead(pass, input, "cannot read the message again to write it as read");
    }
    writtenAsRead = true;
  }
  output.Flush();

  lastHeaders = std::move(*block);
  if (pass.Failed() || !output.Good() || output.HadError()) result = RewriteFailed;
  return result;
}

std::optional<std::string> MailProcessor::GetHeader(const char* name) const {
  if (!lastHeaders) return std::nullopt;
  if (name == nullptr) return *lastHeaders;
  return FindHeader(*lastHeaders, name);
}

std::optional<std::string> MailProcessor::MakeBoundary() {
  // 96 bits a sender cannot guess: delimiter lines planted for a window of
  // times never match the container's boundary.
  unsigned char random[12];
  if (!platform::FillRandomBytes(random, sizeof random)) return std::nullopt;
  char buffer[80];
  int n = std::snprintf(buffer, sizeof buffer, "=======ZELMAIL-%08X",
                        static_cast<unsigned>(platform::NowSeconds()));
  for (unsigned char byte : random) n += std::snprintf(buffer + n, sizeof buffer - n, "%02X", byte);
  std::snprintf(buffer + n, sizeof buffer - n, "=======");
  return std::string(buffer);
}

}  // namespace zel
