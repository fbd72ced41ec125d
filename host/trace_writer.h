// The --trace file: one JSON object per line for each call the engine makes
// on the sink, written and flushed as the call happens, so a trace shows how
// far a pass got even when it did not finish. JSON strings hold the engine's
// bytes, each byte as the code point of the same value; a null text is JSON
// null. The file is the caller's; the writer only appends to it, one whole
// line per write, so that writers on several threads may share it.
#ifndef ZEL_HOST_TRACE_WRITER_H_
#define ZEL_HOST_TRACE_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/cut_report.h"

namespace zel::host {

// What the host learnt of an item beyond the engine's call: its type by its
// bytes and, for an archive or a winmail.dat that was opened, what it held.
struct ItemFacts {
  bool typed = false;                  // the type was asked for ("type" is written)
  std::string type;                    // "" when it could not be told
  std::vector<std::string> mismatch;   // "declared", "name": what disagrees with `type`
  bool encrypted = false;              // a member whose bytes need a password
  std::string container;               // "archive" or "tnef" once opened; "" otherwise
  std::string status;                  // "complete", "corrupt", "limit"
  std::string error;                   // for "corrupt": the reader's reason
  std::string damagedIn;               // the member that is damaged, when not this item
  std::string limit;                   // for "limit": the limit passed
  std::string limitIn;                 // the member that passed it, when not this item
  std::uint64_t members = 0;           // members offered
  bool encryptedMembers = false;       // it holds members that need a password
  std::string droppedBy;               // the member whose drop dropped it
};

class TraceWriter {
 public:
  explicit TraceWriter(std::FILE* file) : file_(file) {}

  void OnMessageStart(bool flag);
  void GetCheckedMark();
  void OnMessageHeaders(const char* headers);
  void OnMessageCharset(const char* charset);
  void AllowExtraction(bool answer);
  // `drop` is none when the item could not be judged (a failed scan).
  void OnExtractedFile(const char* name, bool html, const char* headers, std::uint64_t size,
                       const std::string& sha256, std::optional<bool> drop,
                       const std::string& found = std::string(),
                       const ItemFacts* facts = nullptr);
  // Not an engine call: a member of an archive or winmail.dat, offered as an
  // item of its own, written before the line of the item that holds it.
  void Member(const std::string& in, const std::string& name, std::uint64_t size,
              const std::string& sha256, std::optional<bool> drop, const std::string& found,
              const ItemFacts& facts);
  void AllowCertification(bool answer);
  void GetCertificationCharset();
  void GetCertificationText(bool answer);
  // Not a sink call: content the engine cut or relabelled on its own.
  void Cut(const CutReport& report);
  // Not an engine call: the message as a whole through the scanner; `found`
  // is none when it could not be judged, else what the scanner named.
  void MessageScanned(std::optional<bool> drop, const std::string& found);
  // Not an engine call: the verdict, as the milter's X-Virus-Status states it.
  void Verdict(const std::string& status);
  // Not an engine call: where the original of a modified message was stored.
  void Quarantined(const std::string& path);
  // Not an engine call: the --rewrite mode ("always" or "if-modified") and
  // whether the message went out as read.
  void Written(const char* mode, bool asRead);

  // From now on every line names `message` first ("message":...), for a run
  // of many messages whose workers share one file; empty: no name.
  void SetMessage(const std::string& message);
  // Not an engine call: the end of one message of a batch, with its exit
  // status, its items and, when it failed, why.
  void Summary(int status, int offered, int dropped, const std::string& error);

  // False once a line could not be written.
  bool Ok() const { return ok_; }

 private:
  void WriteLine(const std::string& line);

  std::FILE* file_;
  std::string messageField_;  // `"message":"...",`, or empty
  bool ok_ = true;
};

// The JSON text of a string of engine bytes: a quoted string, or null. Pure ASCII.
std::string BytesToJson(const char* bytes);

}  // namespace zel::host

#endif  // ZEL_HOST_TRACE_WRITER_H_
