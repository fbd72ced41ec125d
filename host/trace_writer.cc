/*
 * Builds each trace line as a JSON object and appends it to the caller's FILE. The reporting
 * methods fill an ordered object, so keys come out in the order they are set, and pass it through
 * Dump to WriteLine, the one place that writes to the file. Engine calls are marked by a "call"
 * key, the host's own lines by "event" or a key of their own such as "verdict". SetMessage changes
 * a prefix that WriteLine puts into later lines. A failed write is kept in ok_ and not returned,
 * so the caller has to ask Ok().
 */
#include "host/trace_writer.h"

#include <nlohmann/json.hpp>

namespace zel::host {

namespace {

using Json = nlohmann::ordered_json;

// nlohmann::json takes UTF-8 only; the engine's strings are bytes in whatever
// charset the message used. Each byte becomes the code point of its value.
Json BytesValue(const char* bytes) {
  // Keeps a null text apart from an empty one, which becomes "".
  if (bytes == nullptr) return nullptr;
  std::string utf8;
  for (const char* p = bytes; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

// The dump throws on invalid UTF-8, so text that may hold other bytes must pass through BytesValue
// before it gets here.
std::string Dump(const Json& value) {
  // ensure_ascii: the trace stays 7-bit, so "\u00e9" reads the same in any terminal.
  return value.dump(-1, ' ', true);
}

Json Call(const char* name) {
  Json line;
  line["call"] = name;
  return line;
}

// A fact that does not apply leaves no key. An empty type is still written when typed is set:
// "type":"" means it was asked for but could not be told, no key that it was not asked for.
void AddFacts(Json& line, const ItemFacts* facts) {
  if (facts == nullptr) return;
  if (facts->typed) line["type"] = BytesValue(facts->type.c_str());
  if (!facts->mismatch.empty()) line["mismatch"] = facts->mismatch;
  if (facts->encrypted) line["encrypted"] = true;
  if (facts->container.empty()) return;
  Json container;
  container["format"] = facts->container;
  container["status"] = facts->status;
  if (!facts->error.empty()) container["error"] = BytesValue(facts->error.c_str());
  if (!facts->damagedIn.empty()) container["damagedIn"] = BytesValue(facts->damagedIn.c_str());
  if (!facts->limit.empty()) container["limit"] = facts->limit;
  if (!facts->limitIn.empty()) container["limitIn"] = BytesValue(facts->limitIn.c_str());
  container["members"] = facts->members;
  // Written whether true or false and about the members, unlike the item's own "encrypted" above,
  // which appears only when true.
  container["encrypted"] = facts->encryptedMembers;
  if (!facts->droppedBy.empty()) container["droppedBy"] = BytesValue(facts->droppedBy.c_str());
  line["container"] = container;
}

}  // namespace

std::string BytesToJson(const char* bytes) { return Dump(BytesValue(bytes)); }

void TraceWriter::WriteLine(const std::string& line) {
  // Without a file the writer does nothing and Ok() stays true.
  if (file_ == nullptr) return;
  std::string whole;
  if (messageField_.empty()) {
    whole = line;
  } else {
    whole.reserve(line.size() + messageField_.size() + 1);
    whole = "{" + messageField_;
    // Skips the line's own opening brace, already written before the prefix: {"rewrite":"always"}
    // becomes {"message":"a.eml","rewrite":"always"}. As the prefix ends in a comma, the line must
    // be an object with at least one key.
    whole.append(line, 1, std::string::npos);
  }
  whole += '\n';
  // One call each: stdio locks the file for it, so threads' lines never mix.
  if (std::fwrite(whole.data(), 1, whole.size(), file_) != whole.size() ||
      std::fflush(file_) != 0) {
    // Nothing sets this back to true: later lines are still tried, but one lost line marks the
    // trace for good.
    ok_ = false;
  }
}

void TraceWriter::SetMessage(const std::string& message) {
  // Encoded once here and not for each line. BytesToJson quotes and escapes the name, so a quote
  // inside it cannot break the object it is spliced into.
  messageField_ = message.empty() ? std::string() : "\"message\":" + BytesToJson(message.c_str()) + ",";
}

void TraceWriter::Summary(int status, int offered, int dropped, const std::string& error) {
  Json line;
  line["event"] = "done";
  line["status"] = status;
  line["offered"] = offered;
  line["dropped"] = dropped;
  if (!error.empty()) line["error"] = BytesValue(error.c_str());
  WriteLine(Dump(line));
}

void TraceWriter::OnMessageStart(bool flag) {
  Json line = Call("OnMessageStart");
  line["flag"] = flag;
  WriteLine(Dump(line));
}

void TraceWriter::GetCheckedMark() { WriteLine(Dump(Call("GetCheckedMark"))); }

void TraceWriter::OnMessageHeaders(const char* headers) {
  Json line = Call("OnMessageHeaders");
  line["headers"] = BytesValue(headers);
  WriteLine(Dump(line));
}

void TraceWriter::OnMessageCharset(const char* charset) {
  Json line = Call("OnMessageCharset");
  line["charset"] = BytesValue(charset);
  WriteLine(Dump(line));
}

void TraceWriter::AllowExtraction(bool answer) {
  Json line = Call("AllowExtraction");
  line["answer"] = answer;
  WriteLine(Dump(line));
}

void TraceWriter::OnExtractedFile(const char* name, bool html, const char* headers,
                                  std::uint64_t size, const std::string& sha256,
                                  std::optional<bool> drop, const std::string& found,
                                  const ItemFacts* facts) {
  Json line = Call("OnExtractedFile");
  line["name"] = BytesValue(name);
  line["html"] = html;
  line["headers"] = BytesValue(headers);
  line["size"] = size;
  line["sha256"] = sha256;
  // The key is present in every case, as true, false or null, so a reader can tell an item that
  // was not judged from one that was kept.
  if (drop) {
    line["drop"] = *drop;
  } else {
    line["drop"] = nullptr;
  }
  if (!found.empty()) line["found"] = BytesValue(found.c_str());
  AddFacts(line, facts);
  WriteLine(Dump(line));
}

// Shares the drop, found and fact keys with OnExtractedFile, but has no html or headers; the
// "event" key tells the two kinds of line apart.
void TraceWriter::Member(const std::string& in, const std::string& name, std::uint64_t size,
                         const std::string& sha256, std::optional<bool> drop,
                         const std::string& found, const ItemFacts& facts) {
  Json line;
  line["event"] = "member";
  line["in"] = BytesValue(in.c_str());
  line["name"] = BytesValue(name.c_str());
  line["size"] = size;
  line["sha256"] = sha256;
  if (drop) {
    line["drop"] = *drop;
  } else {
    line["drop"] = nullptr;
  }
  if (!found.empty()) line["found"] = BytesValue(found.c_str());
  AddFacts(line, &facts);
  WriteLine(Dump(line));
}

void TraceWriter::Cut(const CutReport& report) {
  Json line;
  line["event"] = "cut";
  // The kind goes in unconverted, so CutKindName has to return valid UTF-8; the part and content
  // type are widened byte by byte.
  line["kind"] = CutKindName(report.kind);
  line["part"] = BytesValue(report.part.c_str());
  line["contentType"] = BytesValue(report.contentType.c_str());
  line["offset"] = report.offset;
  WriteLine(Dump(line));
}

// Carries no name, size or digest, as it speaks for the whole message; drop has the same three
// states as for an item.
void TraceWriter::MessageScanned(std::optional<bool> drop, const std::string& found) {
  Json line;
  line["event"] = "message scan";
  if (drop) {
    line["drop"] = *drop;
  } else {
    line["drop"] = nullptr;
  }
  if (!found.empty()) line["found"] = BytesValue(found.c_str());
  WriteLine(Dump(line));
}

void TraceWriter::Verdict(const std::string& status) {
  Json line;
  line["verdict"] = BytesValue(status.c_str());
  WriteLine(Dump(line));
}

void TraceWriter::Quarantined(const std::string& path) {
  Json line;
  // A POSIX path is a string of bytes and need not be UTF-8, hence the conversion.
  line["quarantine"] = BytesValue(path.c_str());
  WriteLine(Dump(line));
}

void TraceWriter::Written(const char* mode, bool asRead) {
  Json line;
  // Stored without conversion, so mode must be a non-null UTF-8 string.
  line["rewrite"] = mode;
  line["asRead"] = asRead;
  WriteLine(Dump(line));
}

void TraceWriter::AllowCertification(bool answer) {
  Json line = Call("AllowCertification");
  line["answer"] = answer;
  WriteLine(Dump(line));
}

// Records only that the call was made, not what was answered.
void TraceWriter::GetCertificationCharset() { WriteLine(Dump(Call("GetCertificationCharset"))); }

void TraceWriter::GetCertificationText(bool answer) {
  Json line = Call("GetCertificationText");
  line["answer"] = answer;
  WriteLine(Dump(line));
}

}  // namespace zel::host
