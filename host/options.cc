/*
 * Turns an argument list into a checked HostOptions and builds the text of the help and version
 * output. ParseOptions first lets EarlyStatus settle runs that need no parsing, then binds options
 * to fields or local optionals, parses, and applies its rules in a fixed order, stopping at the
 * first one broken. CheckBatchOptions holds the rules about where messages go, and relies on
 * fields ParseOptions has filled by then. The help functions share no state with the parser: their
 * option names, defaults and ranges are plain text, so a change to an option has to be made in
 * both places.
 */
#include "host/options.h"

#include "host/option_parser.h"

#include "host/input_file.h"

#ifndef ZEL_HOST_VERSION
// Used only when the build defines no version of its own. A definition from the build has to be a
// quoted string literal, because VersionText joins it to its neighbours by literal concatenation.
#define ZEL_HOST_VERSION "7.0.0"
#endif

namespace zel::host {

namespace {

// Many messages go to a folder, back where they are, or nowhere; never to one
// output file or standard output.
bool CheckBatchOptions(const HostOptions& o, bool hasOutput, std::string& error) {
  // Each destination counts as 0 or 1, so the sum tells none, one or a conflict. With --in-place
  // and --dry-run it is 0 + 1 + 1 = 2 and the command is refused. An empty outputDir counts as not
  // given, which is why ParseOptions refuses an explicit empty value before calling this.
  const int destinations = (o.outputDir.empty() ? 0 : 1) + (o.inPlace ? 1 : 0) + (o.dryRun ? 1 : 0);
  // Tested before the batch question, so the three options exclude each other for a single message
  // too.
  if (destinations > 1) {
    error = "--output-dir, --in-place and --dry-run exclude each other";
    return false;
  }
  // The rules below concern many messages. A single message may have no destination here, since it
  // can go to --output or standard output, and ParseOptions checks those combinations itself.
  if (!o.Batch()) return true;
  // The caller passes hasOutput because o.output is not filled yet at this point. It is true for
  // any --output, even an empty one or "-", so in a batch this error comes before the one about an
  // empty value.
  if (hasOutput) {
    error = "--output is for one message; many go to --output-dir DIR or --in-place";
    return false;
  }
  // Given the first test, the count is 0 or 1 here. Zero is refused rather than given a default,
  // so a batch never picks by itself between rewriting in place and writing elsewhere.
  if (destinations == 0) {
    error = "many messages need --output-dir DIR, --in-place or --dry-run";
    return false;
  }
  // Refused for a batch even with --dry-run, although a dry run is enough to allow --header for
  // one message.
  if (!o.headers.empty()) {
    error = "--header is for one message";
    return false;
  }
  // This pair passes the count above, as --in-place alone makes 1, so it needs its own test. With
  // --output-dir in place of --in-place, --mbox gets through.
  if (o.inPlace && o.mbox) {
    error = "--in-place cannot rewrite an mbox, which others append to; use --output-dir";
    return false;
  }
  // "-" is looked for at every position, not just the first: "a.eml -" is refused as well as "-
  // a.eml". Only the exact one-character argument counts, so "./-" passes as an ordinary path.
  for (const std::string& input : o.inputs) {
    if (input == "-") {
      error = "standard input is one message; it cannot be one of many";
      return false;
    }
  }
  return true;
}

}  // namespace

// The status starts as a usage error once parsing begins and turns into kRun only on the last
// lines, so any return in between reports failure with the text left in result.error. The order of
// the checks decides which message a user sees when a command breaks several rules.
ParseResult ParseOptions(const std::vector<std::string>& args) {
  ParseResult result;
  // Runs on the raw arguments before the parser exists. Any answer other than kRun is handed back
  // at once, with the options still at their defaults and no error text set here.
  result.status = EarlyStatus(args);
  if (result.status != ParseStatus::kRun) return result;
  // Set up front so that each early return below needs to fill in only the error. A new check
  // added further down has to return before the final assignment to kRun.
  result.status = ParseStatus::kUsageError;

  // A reference into the result, so the options bound to its fields write straight into what the
  // caller receives. On a failed parse those fields may be partly filled, and only the status
  // tells whether they count.
  HostOptions& o = result.options;
  // Optionals keep "not given" apart from "given as empty". For --output the first means standard
  // output and the second is an error, which a plain string could not tell apart.
  std::optional<std::string> output;
  std::optional<std::string> trace;
  std::optional<std::string> outputDir;
  std::vector<std::string> inputs;

  // The parser is built on the same options object that this function fills. The local variables
  // bound below must outlive the Parse call, as the library keeps references to them.
  OptionParser parser(o);
  CLI::App& app = parser.App();
  // A repeated option with a single value is accepted and its last value wins: "-o a -o b" writes
  // to b. Without this policy the library treats the repeat as an error.
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_option("-o,--output", output)->multi_option_policy(last);
  // Disabling the override refuses a value attached to a flag, such as "--dry-run=false". The flag
  // can then only be switched on by being present.
  app.add_flag("--dry-run", o.dryRun)->disable_flag_override();
  app.add_flag("--no-host", o.noHost)->disable_flag_override();
  app.add_flag("--flag", o.flag)->disable_flag_override();
  app.add_flag("--no-sync", o.noSync)->disable_flag_override();
  app.add_option("--trace", trace)->multi_option_policy(last);
  // Each --header takes exactly one value. A vector option would otherwise go on taking the
  // arguments after it, and "--header Subject: in.eml" would lose its INPUT to the header list.
  // Repeating the option still adds to the list, in order.
  app.add_option("--header", o.headers)->allow_extra_args(false);
  // Read as text, not as a number, so that ParseDecimal decides what counts as a number and the
  // error can quote what the user typed.
  std::optional<std::string> jobs;
  app.add_option("-j,--jobs", jobs)->multi_option_policy(last);
  app.add_flag("--mbox", o.mbox)->disable_flag_override();
  app.add_option("--output-dir", outputDir)->multi_option_policy(last);
  app.add_flag("--in-place", o.inPlace)->disable_flag_override();
  // The positional argument collects everything that is not an option, in the order given. It is
  // not marked as required, so a missing INPUT gets this function's own message below.
  app.add_option("INPUT", inputs);

  // Parse writes its own message into result.error. The bound variables are to be relied on only
  // after it returned true.
  if (!parser.Parse(args, result.error)) return result;
  if (inputs.empty()) {
    result.error = "no INPUT given";
    return result;
  }
  // Guarded by the empty test above, as front() on an empty vector is undefined. The first INPUT
  // is kept alone for a run over one message and the whole list for a batch. Both have to be set
  // before CheckBatchOptions, which asks Batch() and walks the list.
  o.input = inputs.front();
  o.inputs = inputs;
  // Without --jobs the field keeps the default from HostOptions. With it, the value must lie from
  // 1 to kMaxJobs: "0" is refused, and the upper bound is checked before the value is narrowed to
  // int.
  if (jobs) {
    std::uint64_t value = 0;
    if (!ParseDecimal(*jobs, 1, kMaxJobs, value)) {
      result.error = "option --jobs takes a whole number from 1 to " + std::to_string(kMaxJobs) +
                     ", not " + *jobs;
      return result;
    }
    o.jobs = static_cast<int>(value);
  }
  // Has to come before CheckBatchOptions, which reads an empty folder name as "option absent".
  // Otherwise an explicit --output-dir "" would be counted as no destination and give a misleading
  // message, or none at all.
  if (outputDir && outputDir->empty()) {
    result.error = "option --output-dir needs a non-empty value";
    return result;
  }
  o.outputDir = outputDir.value_or("");
  // Needs inputs, outputDir, inPlace, dryRun, mbox and headers in place, so it cannot move further
  // up. From here on, a batch is known to have exactly one destination and no --output.
  if (!CheckBatchOptions(o, output.has_value(), result.error)) return result;
  if (output && output->empty()) {
    result.error = "option --output needs a non-empty value";
    return result;
  }
  // An empty trace path is refused here, so a tracePath that is set always names something. No
  // --trace at all is carried on as an unset optional.
  if (trace && trace->empty()) {
    result.error = "option --trace needs a non-empty value";
    return result;
  }
  // In practice this catches the single message, since CheckBatchOptions has already refused
  // --output for a batch. It covers "-o -" too, because the test is for presence and not for the
  // value.
  if (o.dryRun && output) {
    result.error = "--dry-run and --output exclude each other";
    return result;
  }
  // After the checks above an empty output can only mean that --output was absent. "-" is passed
  // on as it is, so later code has to treat both as standard output, as the next test does.
  o.output = output.value_or("");
  o.tracePath = trace;
  // Header lines are printed on standard output, where they would mix with the message. So
  // "--header Subject: in.eml" is refused, with "-o -" as well, while "-o out.eml" or --dry-run
  // leaves standard output free for them.
  if (!o.headers.empty() && !o.dryRun && (o.output.empty() || o.output == "-")) {
    result.error =
        "--header needs --output FILE or --dry-run (standard output carries the message)";
    return result;
  }
  // Comes after this function's own rules, so their messages take precedence over those from
  // Finish. The clamd address is looked at only after this succeeded.
  if (!parser.Finish(result.error)) return result;
  // A path that names something other than a socket is a mistake in the
  // command; one that names nothing is a clamd that is down (the run fails).
  if (!o.clamdAddress.empty() && !o.noHost) {
    // The problem text and the flag are read together: a problem with missing set lets the command
    // through, to fail later in the run, and a problem without it is a usage error. The whole test
    // is skipped under --no-host, where host options are accepted but ignored.
    bool missing = false;
    std::string problem = ClamdSocketProblem(o.clamdAddress, missing);
    if (!problem.empty() && !missing) {
      result.error = problem;
      return result;
    }
  }
  // The one place where a parsed command becomes runnable. All checks that may refuse it have to
  // stand above this line.
  result.status = ParseStatus::kRun;
  return result;
}

// The defaults and ranges are written out by hand, not taken from the constants the parser uses,
// so a changed limit needs its line here changed as well. The text ends in a newline, which lets a
// caller put the next section straight after it.
std::string LimitHelp() {
  // A raw string keeps line breaks and leading blanks as typed, so the columns on screen are those
  // in the source. The sequence of a closing parenthesis and a double quote would end the literal
  // and must not occur in the text.
  return R"(      --max-header-size BYTES
                       the largest header section of the message or of any
                       part (default 1048576; 1 to 1073741824)
      --max-name-length BYTES
                       longer names of items keep their start and their last
                       255 bytes, this many in all (default 4096; 1 to 1048576)
      --max-items N    the most items offered in one message (default 10000;
                       1 to 1000000000)
      --max-temp-disk BYTES
                       the most the pass's temporary files may hold at once
                       (default: 4 times the input's size plus 64 MiB;
                       1 to 1125899906842624)
      --max-depth N    the deepest nesting of parts (default 64; 1 to 10000);
                       archives inside archives count their own levels
      --max-expansion RATIO
                       the members of one item (at every level) may unpack to
                       at most RATIO times its size, counting at least 1 MiB
                       for it (default 100; 1 to 1000000)
      --on-limit-archive drop|keep
                       an archive (or winmail.dat) whose members pass one of
                       these limits is dropped, or kept as if unopened (and
                       flagged), instead of failing the pass
                       Every number is in decimal digits, without a sign or a
                       suffix; a value out of range is a usage error.
)";
}

// The name in record is put into two sentences, about a scanner's finding and about a quarantined
// file, so it has to read well before a verb in the singular. With the default "the trace" they
// become "(the trace records NAME)" and "the trace names the stored file".
std::string HostAnswerHelp(const std::string& record) {
  // The text is cut where record goes in. At the first cut the opening parenthesis just before the
  // end of the literal belongs to the printed text, and its partner follows after "records NAME".
  return R"(      --mark TEXT      the checked mark, written as the x-zel-checked parameter
                       (default: empty, no parameter)
      --cert-text TEXT the certification text; without it no certification
                       part is written
      --cert-charset NAME
                       the charset parameter of the certification part
      --no-certify     decline the certification step
      --no-extract     decline extraction: attachments are written through,
                       neither decoded nor offered
      --drop GLOB      drop every extracted item whose display name matches
                       GLOB: "*" any run of characters ("/" included), "?" one
                       character, "[...]" one of a set ("[!...]" or "[^...]"
                       none of it, "a-z" a range); no escape character; ASCII
                       letter case ignored. Repeatable; any match drops.
      --drop-html      drop the unnamed HTML body offered as "message.htm"
      --drop-type GLOB drop every item whose type by its content (as
                       "application/x-dosexec"; the system's magic database)
                       matches GLOB, whatever its name and declared type.
                       Repeatable.
      --drop-encrypted drop an archive that holds a member needing a password
      --scan CMD       for each extracted item not already dropped, run CMD
                       (split on blanks, no shell) with the item's temporary
                       file as its last argument: exit 0 keeps the item, exit 1
                       drops it; anything else (another status, a signal, a
                       command that cannot start) fails the pass. The item's
                       type by content is in ZEL_ITEM_TYPE.
      --clamd ADDRESS  scan each item not already dropped with the clamd
                       daemon at ADDRESS (a unix socket path, or HOST:PORT),
                       one session per message: "OK" keeps it, "NAME FOUND"
                       drops it ()" + record + R"( records NAME); an error answer, a
                       refused or broken connection or no answer in time fails
                       the pass. Excludes --scan. A port is from 1 to 65535.
                       The message as a whole goes to clamd once too, so its
                       text and HTML bodies are scanned. Repeatable: messages
                       go to the servers in turn, and one that cannot be
                       reached is skipped for 30 s while the others carry on.
      --scan-timeout SECONDS
                       the longest a --scan command or a clamd answer may take
                       before the pass fails (default 120; 1 to 1000000); a
                       command still running then is killed with all it started
      --quarantine DIR whenever the message is modified, first store the
                       original in DIR, whole or not at all (mode 0600, named
                       by the time and a digest of the Message-ID); )" + record + R"(
                       names the stored file. When it cannot be stored the
                       pass fails.
      --notice         write a short inline text part in place of each
                       dropped item, naming it and why it was dropped: the
                       scanner's name for it, or the rule (zelmail-milter's
                       default)
      --no-notice      write none: nothing stands where a dropped item was
                       (zelmail's default)
      --notice-template FILE
                       the notice's text, "{name}" and "{reason}" filled in
                       (default: The attachment "{name}" was removed from
                       this message: {reason}.)
)";
}

// Gives the same words that --rewrite takes. Any mode other than kIfModified comes out as
// "always", so a further mode would need its own case here. The result is a string literal, which
// the caller must not free.
const char* RewriteModeName(RewriteMode mode) {
  return mode == RewriteMode::kIfModified ? "if-modified" : "always";
}

// Only prints the default it is told and does not look at HostOptions. A program whose real
// default changes has to change the argument too.
std::string RewriteHelp(const std::string& defaultMode) {
  // The second literal starts with the parenthesis that closes "(default ", so "always" gives
  // "(default always). always: rewritten".
  return R"(      --rewrite always|if-modified
                       what a message is written as when nothing was dropped
                       or cut (default )" + defaultMode + R"(). always: rewritten, a mark
                       on every part and the certification. if-modified: as
                       it was read, byte for byte, with one field added at the
                       top, "X-Zel-Checked: MARK" (none without --mark), and no
                       certification; an X-Zel-Checked field that came with
                       the message is removed first, unless a DKIM-Signature's
                       h= tag lists it (then it stays, below ours). A message
                       read in a shape the rewrite changes for readers to
                       agree (a repeated MIME field, a header section not
                       stored as read or not ended by an empty line, a line
                       before or after a multipart's delimiters that could
                       start a file or a part: a uuencode or yEnc begin line,
                       a Content- field, the boundary again;
                       a bare CR or a NUL in a delimiter-scanned line, a part
                       cut or relabelled, an earlier certification) is
                       rewritten as with always. In both modes the body parts
                       of a multipart/signed go out as read, unmarked, unless
                       something inside them was dropped, cut or reshaped.
)";
}

// The blank, the version and the newline are joined into one literal before the addition takes
// place. With the version defined above, a program named "zelmail" prints "zelmail 7.0.0" and a
// newline.
std::string VersionText(const std::string& programName) {
  return programName + " " ZEL_HOST_VERSION "\n";
}

std::string HelpText(const std::string& programName) {
  // The program name goes into the usage lines and each example, so programs or links under
  // another name print commands that can be copied as they are.
  const std::string p = programName;
  // One long expression of literals and the shared sections, each of which ends in its own
  // newline. The size limit for copied input is the one figure computed here: shifting right by 30
  // turns bytes into whole GiB and drops any remainder, so 5368709120 prints as 5 and anything
  // below 1 GiB would print as 0.
  return "Usage: " + p + " [options] INPUT\n"
         "       " + p + " [options] (--output-dir DIR | --in-place | --dry-run) INPUT...\n"
R"(
Runs one pass of the message engine over the message file INPUT and writes the
rewritten message. The options play the host: they answer the questions the
engine asks during the pass (which items to drop, the checked mark, the
certification text).

Output:
  -o, --output FILE    write the message to FILE, whole or not at all, once the
                       pass succeeded. A regular FILE (or none) is replaced in
                       one step by a temporary file made in its folder, with
                       FILE's mode (setuid and setgid cleared) and, where
                       allowed, its owner and group; a symbolic link is
                       followed and its target replaced so; a device or FIFO
                       is written into, never replaced. Without -o, or with
                       "-o -", the message goes to standard output.
      --no-sync        replace FILE without syncing it first (for a caller
                       that sees to durability itself); by default it is
                       synced before the rename, its write-back started as
                       it is written.
      --dry-run        run the pass with no output (the null device); the host
                       is consulted as usual. Excludes -o.
      --header NAME    after the pass, print the header line of the message
                       whose name begins with NAME (letter case ignored; give
                       the colon, as in "Subject:"), unfolded, and a newline;
                       nothing when there is none. Repeatable, printed in
                       order. Needs -o FILE or --dry-run.
)" + RewriteHelp("always") + R"(

Many messages (several INPUTs, a folder INPUT, or any of these options):
      --output-dir DIR write each rewritten message below DIR under the name it
                       has below its INPUT (a file INPUT: its own name), each
                       whole or not at all; a Maildir INPUT (a folder with cur/
                       and new/) gives a Maildir, an mbox an mbox
      --in-place       replace each message where it is, in one step (not for
                       an mbox)
      --mbox           each INPUT file is an mbox (mboxrd: ">From " quoting);
                       its messages are passed in order and written, in order,
                       to one new mbox, published when its last message is
  -j, --jobs N         pass N messages at a time, one engine each (default:
                       one per core)
                       A folder INPUT gives the messages in cur/ and new/ of a
                       Maildir and every regular file below any other folder,
                       skipping names that begin with "."; --dry-run takes it
                       too. A failing message is reported, and the others go
                       on (one of an mbox is written to the new mbox as it
                       came). Standard error gets a progress line when it is
                       a terminal, and a summary at the end. The exit status
                       is the worst message's. Excludes -o and --header.

Limits (past one the pass fails, exit 3, naming the limit):
)" + LimitHelp() + R"(
Host answers:
)" + HostAnswerHelp() + R"(      --no-host        run with no host at all: no questions are asked, nothing
                       is certified. The host options are accepted and ignored.
      --flag           pass true to the host's OnMessageStart
      --trace FILE     write every host call to FILE, one JSON object a line;
                       with many messages each line begins with "message",
                       the message's file (an mbox's: FILE#N), and each
                       message ends with a line {"event":"done","status":N,
                       "offered":N,"dropped":N} ("error" when it failed)

      --help           print this text and exit
      --version        print the version and exit

INPUT "-" is standard input. An INPUT that is not a regular file (a pipe, a
FIFO, a device) is first copied whole into a temporary file, at most
--max-temp-disk BYTES of it (without the option )" +
         std::to_string(kMaxCopiedInputBytes >> 30) + R"( GiB).
INPUT, --output and --trace must name three different files.

"--opt=VALUE" is accepted for every option with a value, and "--" ends the
options. Arguments are taken as bytes.

Exit status:
  0   clean: certified, nothing dropped
  1   modified: certified, and something dropped by the host or content the
      engine could not keep as it was (each case of the latter is also a line
      on standard error and a "cut" line in the trace)
  2   uncertified: the certification step did not run (no host, a signed or
      S/MIME message with nothing dropped, or certification declined)
  The statuses are the same under --rewrite if-modified, where 0 and 2 also
  cover a message written back as read (0: the host allowed certification,
  though no text is written); the trace's "rewrite" line tells which.
  3   failed: the input could not be read, the pass failed, the output could
      not be written, or a scan failed. A one-line message naming the file and
      the reason goes to standard error; no output is written (an existing
      output FILE is left as it was), and no temporary file is left behind.
  64  usage error, with a one-line message on standard error

Trace format (--trace): one JSON object per line, in call order. Strings hold
the engine's bytes, each byte as the character of the same code point (byte
0xE9 is "\u00e9").
  {"call":"OnMessageStart","flag":false}
  {"call":"GetCheckedMark"}
  {"call":"OnMessageHeaders","headers":"Subject: x\r\n..."}
  {"call":"OnMessageCharset","charset":"us-ascii"}
  {"call":"AllowExtraction","answer":true}
  {"call":"OnExtractedFile","name":"a.pdf","html":false,"headers":"...",
   "size":123,"sha256":"<hex digest of the item>","drop":false}
  {"call":"AllowCertification","answer":true}
  {"call":"GetCertificationCharset"}
  {"call":"GetCertificationText","answer":true}
When a rule, a scanner or the trace judges items, each item's type by its
content is in "type", and "mismatch" lists what disagrees with it
("declared": the part's Content-Type, "name": the name's extension). The
members of an archive (zip, 7z, rar, tar, cab, iso...) or a winmail.dat are
offered to the same rules and scanner as items of their own, each a line
  {"event":"member","in":"a.zip","name":"a.zip/docs/run.exe","size":512,
   "sha256":"...","drop":true,"type":"application/x-dosexec"}
("encrypted":true for one that needs a password) before the holder's line,
which says what it held:
  "container":{"format":"archive","status":"complete","members":2,
   "encrypted":false,"droppedBy":"a.zip/docs/run.exe"}
A dropped member drops the whole holder. "status" is "corrupt" (with "error",
or "damagedIn" naming the member that is; the item is judged by what could be
read) or "limit" (with "limit", and "limitIn" when a member passed it).
"headers" of OnExtractedFile is the part's header block ("" for an item at the
top level of the message) and null for an inline uuencoded or yEnc block. When a scan
fails, its OnExtractedFile line has "drop":null and is the last line.
Content the engine cuts or relabels on its own adds, where it happens:
  {"event":"cut","kind":"unknown-encoding","part":"2.1",
   "contentType":"Content-Type: image/png","offset":64}
kind is also "undelimited-multipart" (offered whole, written as text/plain),
"unusable-content-type" (offered as application/octet-stream), "name-shortened"
or "checksum-mismatch" (a yEnc block whose size or CRC is not the one its lines
give, or without its =yend line: offered as decoded).
After a pass that succeeded (under --dry-run too, as what would be written):
  {"rewrite":"if-modified","asRead":true}
"rewrite" is the --rewrite mode; "asRead" is true when the message was written
back as read with only the X-Zel-Checked field added.

Examples:
  )" + p + R"( --mark checked --cert-text "Checked." --drop '*.exe' in.eml > out.eml
  )" + p + R"( -o out.eml --scan "clamscan --no-summary" --trace calls.jsonl in.eml
  )" + p + R"( --dry-run --no-host --header Subject: --header From: in.eml
  )" + p + R"( -j 8 --drop '*.exe' --output-dir clean/ ~/Maildir
  )" + p + R"( --mbox --output-dir clean/ --trace run.jsonl inbox.mbox
)";
}

}  // namespace zel::host
