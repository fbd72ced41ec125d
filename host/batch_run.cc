/*
 * Runs the message pass over the listed inputs on a pool of worker threads, each with a pass of
 * its own. The main thread makes a job for each message, queues it within a bounded window, and
 * retires finished jobs: it counts them and, for an mbox, appends their output to the new mbox.
 * Workers only take jobs, run them and mark them done. The queue, the closing flag and each job's
 * result are shared under one mutex, while the counters and mbox outputs belong to the main
 * thread. The trace is closed and the summary written only after the workers are joined.
 */
#include "host/batch_run.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <queue>
#include <set>
#include <thread>
#include <vector>

#include "host/file_identity.h"
#include "host/input_file.h"
#include "host/mbox.h"
#include "host/message_list.h"
#include "host/option_sink.h"
#include "host/options.h"
#include "host/output_file.h"
#include "host/trace_writer.h"
#include "host/user_report.h"
#include "platform/file.h"
#include "platform/temp_file.h"

namespace zel::host {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both the size of one read and the limit up to which small writes are gathered before they go to
// the file.
constexpr std::size_t kCopyBuffer = 64 * 1024;

// An unnamed file the pass reads or writes by the name of our descriptor.
std::string DescriptorPath(platform::FileHandle file) {
  // The path works only inside this process and only while the descriptor stays open, so the job
  // must keep its files open until its pass is over.
  return "/proc/self/fd/" + std::to_string(file);
}

// Standard error, shared by the workers' reports and the progress line: a
// report first wipes the line, which the next redraw puts back.
class Terminal {
 public:
  Terminal(std::string programName, bool progress)
      : programName_(std::move(programName)), progress_(progress) {}

  void Report(const std::string& subject, const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (shown_) std::fputs("\r\x1b[K", stderr);
    // Cleared so that a second report before the next redraw does not wipe again.
    shown_ = false;
    std::fputs(ReportLine(programName_, subject, text).c_str(), stderr);
    std::fflush(stderr);
  }

  void Progress(const std::string& text) {
    if (!progress_) return;
    std::lock_guard<std::mutex> hold(mutex_);
    // The erase follows the text, so a line shorter than the one before leaves no tail of it
    // behind.
    std::fputs(("\r" + text + "\x1b[K").c_str(), stderr);
    std::fflush(stderr);
    shown_ = true;
  }

  void EndProgress() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (shown_) std::fputs("\r\x1b[K", stderr);
    shown_ = false;
    std::fflush(stderr);
  }

 private:
  std::string programName_;
  bool progress_;
  std::mutex mutex_;
  bool shown_ = false;
};

// An mbox being written below --output-dir: the messages of one INPUT mbox,
// appended in their order, published when its last one is.
struct MboxOutput {
  std::string input;
  std::string target;
  ScratchOutput file;
  std::vector<char> buffer;
  bool failed = false;   // nothing of it is published
  bool readDone = false; // every message of the input has been handed out
  // Messages submitted but not yet finished. Only the main thread changes it, so it needs no lock.
  std::size_t outstanding = 0;

  bool Write(const char* data, std::size_t size) {
    // Flushing before a piece that does not fit keeps the bytes in order: with 60,000 held, a
    // piece of 10,000 exceeds 65,536, so the 60,000 are written first. A piece of 64 KiB or more
    // then goes straight to the file, past a buffer that is already empty.
    if (buffer.size() + size > kCopyBuffer && !Flush()) return false;
    if (size >= kCopyBuffer) return platform::WriteFile(file.Handle(), data, size);
    buffer.insert(buffer.end(), data, data + size);
    return true;
  }
  bool Flush() {
    const bool ok = buffer.empty() || platform::WriteFile(file.Handle(), buffer.data(), buffer.size());
    // Emptied even when the write failed: the bytes are not kept for another try, so a caller must
    // take false as the end of this output.
    buffer.clear();
    return ok;
  }
};

// Starts as failed, so a job whose pass never started or threw is counted as failed without
// further code.
struct Outcome {
  int status = ExitFailed;
  int offered = 0;
  int dropped = 0;
};

struct Job {
  std::string name;    // for reports and the trace
  std::string input;   // the file the pass reads
  std::string target;  // the file the output replaces; empty: none, or `mbox`
  // A message of an mbox: unnamed files holding it and its output.
  platform::FileHandle inFile = platform::kInvalidFile;
  platform::FileHandle outFile = platform::kInvalidFile;
  std::string fromLine;
  std::shared_ptr<MboxOutput> mbox;
  // Set by the worker under the batch's mutex, after `outcome`. From then on the worker leaves the
  // job alone and the main thread may finish and destroy it.
  bool done = false;
  Outcome outcome;

  ~Job() {
    // The input is read only and the output an unnamed spill file already
    // copied from: neither close has anything to report.
    if (inFile != platform::kInvalidFile) (void)platform::CloseFile(inFile);
    if (outFile != platform::kInvalidFile) (void)platform::CloseFile(outFile);
  }
};

// Copies the whole of `from` through `write`.
bool CopyFrom(platform::FileHandle from, const std::function<bool(const char*, std::size_t)>& write) {
  // A message's input was written through this same descriptor, whose position is therefore at the
  // end; without the seek nothing would be read.
  if (!platform::SeekFile(from, 0)) return false;
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    const std::int64_t n = platform::ReadFile(from, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write(buffer.data(), static_cast<std::size_t>(n))) return false;
  }
}

class Batch {
 public:
  Batch(const HostOptions& options, const std::string& programName,
        const ThreadedBatch::PassFactory& makePass, bool progress)
      : options_(options), makePass_(makePass), terminal_(programName, progress) {}

  int Run();

 private:
  bool Prepare(MessageList& list);
  void Work();
  Outcome Pass(Job& job, MessagePass& pass, TraceWriter& trace);
  void Submit(std::unique_ptr<Job> job);
  // Retires what is done (in order when `ordered_`); with `wait`, first
  // waits for something to be done.
  void Retire(bool wait);
  void Finish(Job& job);
  void FinishMbox(MboxOutput& mbox);
  bool ReadMbox(const ListedFile& file);
  void Count(int status);

  // Held by reference, as is the factory below: both must outlive the batch and its threads.
  const HostOptions& options_;
  const ThreadedBatch::PassFactory& makePass_;
  Terminal terminal_;
  std::FILE* traceFile_ = nullptr;
  std::size_t workers_ = 1;
  bool ordered_ = false;
  std::size_t window_ = 0;

  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable jobDone_;
  // Borrowed pointers into `running_`. They stay valid because a job is removed there only once it
  // is done, long after it left this queue.
  std::queue<Job*> todo_;
  bool closing_ = false;
  std::list<std::unique_ptr<Job>> running_;  // owned by the main thread

  std::size_t total_ = 0;  // 0 while unknown (mboxes)
  std::size_t finished_ = 0;
  // Indexed by exit status: clean, modified, uncertified, failed, as the summary prints them.
  std::size_t byStatus_[4] = {0, 0, 0, 0};
  std::uint64_t offered_ = 0;
  std::uint64_t dropped_ = 0;
  int worst_ = ExitClean;
  bool traceFailed_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_;
};

// Relies on exit statuses rising with severity. The clamp only protects the array index: a status
// of 7 would be counted under 3, while `worst_` keeps the 7.
void Batch::Count(int status) {
  ++finished_;
  ++byStatus_[std::clamp(status, 0, 3)];
  worst_ = std::max(worst_, status);
}

// The output folder, and the Maildir folders in it that the input has.
bool Batch::Prepare(MessageList& list) {
  std::string error;
  if (!ListMessages(options_.inputs, !options_.outputDir.empty(), list, error)) {
    terminal_.Report("", error);
    return false;
  }
  if (options_.outputDir.empty()) return true;
  // Checked before any folder is created, so a refused run leaves nothing behind. File identities
  // are compared rather than the text of the paths.
  const FileIdentity dir = IdentifyFile(options_.outputDir);
  for (const std::string& input : options_.inputs) {
    if (SameFile(IdentifyFile(input), dir)) {
      terminal_.Report("", "--output-dir names the INPUT folder " + input + "; use --in-place");
      return false;
    }
  }
  std::error_code ec;
  fs::create_directories(options_.outputDir, ec);
  // The first error, if there is one, skips the second call and so keeps its message; a path that
  // exists but is no folder gets the fixed text instead.
  if (ec || !fs::is_directory(options_.outputDir, ec)) {
    terminal_.Report(options_.outputDir, "cannot create the output folder: " +
                                             (ec ? ec.message() : std::string("not a folder")));
    return false;
  }
  for (const std::string& maildir : list.maildirs) {
    for (const char* sub : {"cur", "new", "tmp"}) {
      fs::create_directories(fs::path(options_.outputDir) / maildir / sub, ec);
    }
  }
  // Each message's folder; one that cannot be made fails its messages.
  std::set<fs::path> folders;
  // Collected in a set, so a folder shared by a thousand messages is created once.
  for (const ListedFile& file : list.files) {
    folders.insert((fs::path(options_.outputDir) / file.relative).parent_path());
  }
  for (const fs::path& folder : folders) fs::create_directories(folder, ec);
  return true;
}

// Runs on a worker thread, without the batch's mutex: it may use its own job, pass and trace, the
// locked terminal and the unchanging options, but none of the counters.
Outcome Batch::Pass(Job& job, MessagePass& pass, TraceWriter& trace) {
  Outcome outcome;
  TraceWriter* tracing = traceFile_ != nullptr ? &trace : nullptr;
  trace.SetMessage(job.name);
  std::string error;
  // Reports the failure, closes the message's trace with it, and returns the outcome with the item
  // counts known so far.
  auto fail = [&](const std::string& subject, const std::string& text) {
    terminal_.Report(subject, text);
    if (tracing != nullptr) trace.Summary(ExitFailed, outcome.offered, outcome.dropped, text);
    outcome.status = ExitFailed;
    return outcome;
  };

  MessageInput input;
  // A limit of 0 stands for none set, and the built-in maximum applies.
  const std::uint64_t maxCopy = options_.limits.temporaryDiskBytes != 0
                                    ? options_.limits.temporaryDiskBytes
                                    : kMaxCopiedInputBytes;
  // A message of an mbox already lies in its own unnamed file, so the opening step is skipped and
  // its descriptor path is used.
  const bool fromMbox = job.inFile != platform::kInvalidFile;
  if (!fromMbox && !input.Open(job.input, maxCopy, error)) return fail(job.name, error);
  const std::string inputPath = fromMbox ? job.input : input.Path();

  ScratchOutput output;
  if (!job.target.empty() && !output.Create(job.target, error)) {
    return fail(job.target, "cannot create output: " + error);
  }
  if (options_.inPlace) output.ReplaceOnlyExisting();
  std::string outputPath;
  std::intptr_t outputHandle = platform::kInvalidFile;
  // A named target is written through its scratch output, a message of an mbox into its spill
  // file. With neither, the pass gets a null path and an invalid handle.
  if (!job.target.empty()) {
    outputPath = output.Path();
    outputHandle = output.Handle();
  } else if (job.outFile != platform::kInvalidFile) {
    outputPath = DescriptorPath(job.outFile);
    outputHandle = job.outFile;
  }

  const MessageOutcome passed =
      PassMessage(options_, pass, tracing, inputPath, outputPath.empty() ? nullptr : outputPath.c_str(),
                  outputHandle, [&](const std::string& text) { terminal_.Report(job.name, text); });
  outcome.offered = passed.offered;
  outcome.dropped = passed.dropped;
  // Must come before Publish: a failed pass returns here and its output never takes the target's
  // place.
  if (!passed.failure.empty()) return fail(job.name, passed.failure);
  if (!job.target.empty() && !output.Publish(!options_.noSync, error)) {
    return fail(job.target, "cannot write output: " + error);
  }
  outcome.status = passed.result;
  // Found in the message as a whole: what the pass removed may not be all of it.
  if (passed.messageFound) {
    terminal_.Report(job.name, "clamd found the message infected: " + FoundList(passed.found));
    // Only a clean status is raised; a more severe one stays as it is.
    if (outcome.status == ExitClean) outcome.status = ExitModified;
  }
  if (tracing != nullptr) trace.Summary(outcome.status, outcome.offered, outcome.dropped, std::string());
  return outcome;
}

void Batch::Work() {
  std::unique_ptr<MessagePass> pass = makePass_();
  std::string subject;
  std::string error;
  // A worker whose pass cannot start still takes jobs and fails each with this error. If it
  // returned instead, and the others did too, the main thread would wait forever for jobs nobody
  // marks done.
  bool started = pass->Start(subject, error);
  if (started && !pass->SetRewriteMode(options_.rewrite)) {
    started = false;
    error = std::string("--rewrite ") + RewriteModeName(options_.rewrite) + ": this host's pass only rewrites";
  }
  pass->SetLimits(options_.limits);
  pass->SetNamedItems(ItemsNeedNames(options_));
  // False for an mbox, where the pass writes only a spill file that is later copied into the new
  // mbox.
  pass->SetOutputSynced(!options_.dryRun && !options_.noSync && !options_.mbox);
  TraceWriter trace(traceFile_);
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      workReady_.wait(hold, [&] { return closing_ || !todo_.empty(); });
      // Closing alone does not end the loop; the queue must be empty too, so no queued job is left
      // unrun.
      if (todo_.empty()) break;
      job = todo_.front();
      todo_.pop();
    }
    Outcome outcome;
    if (!started) {
      terminal_.Report(subject, error);
    } else {
      // An exception leaving a thread's function would end the whole process; caught here, it
      // costs only this message, whose outcome stays failed.
      try {
        outcome = Pass(*job, *pass, trace);
      } catch (const std::exception& e) {
        terminal_.Report(job->name, e.what());
      }
    }
    std::lock_guard<std::mutex> hold(mutex_);
    job->outcome = outcome;
    job->done = true;
    if (!trace.Ok()) traceFailed_ = true;
    jobDone_.notify_all();
  }
}

// Blocks while the window is full, which also slows the reading of an mbox to the workers' pace.
// This bounds the open spill files: 8 workers give a window of 32 jobs, at two files each.
void Batch::Submit(std::unique_ptr<Job> job) {
  while (running_.size() >= window_) Retire(true);
  Job* raw = job.get();
  // Owned here before a worker can see the pointer. Moving the unique_ptr does not move the job,
  // so `raw` stays valid.
  running_.push_back(std::move(job));
  std::lock_guard<std::mutex> hold(mutex_);
  todo_.push(raw);
  workReady_.notify_one();
}

void Batch::Retire(bool wait) {
  // Jobs are moved out under the lock but finished after it is released, so copying a large
  // message does not hold up the workers.
  std::vector<std::unique_ptr<Job>> done;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    auto ready = [&] {
      if (running_.empty()) return true;
      if (ordered_) return running_.front()->done;
      return std::any_of(running_.begin(), running_.end(), [](const auto& j) { return j->done; });
    };
    // Gives up after 100 ms so that the progress line keeps moving during a long message. A
    // timeout may retire nothing, which is why callers loop.
    if (wait) jobDone_.wait_for(hold, std::chrono::milliseconds(100), ready);
    for (auto it = running_.begin(); it != running_.end();) {
      if (!(*it)->done) {
        // With jobs 1 and 3 done and 2 still running, an ordered batch retires only 1, an
        // unordered one 1 and 3. Order matters because Finish appends to the mbox.
        if (ordered_) break;
        ++it;
        continue;
      }
      done.push_back(std::move(*it));
      it = running_.erase(it);
    }
  }
  for (std::unique_ptr<Job>& job : done) Finish(*job);
  const Clock::time_point now = Clock::now();
  if (now - drawn_ >= std::chrono::milliseconds(100)) {
    drawn_ = now;
    terminal_.Progress(ProgressText(finished_, total_, std::chrono::duration<double>(now - start_).count()));
  }
}

// Main thread only, and only for jobs marked done, hence no lock around the counters or the job.
void Batch::Finish(Job& job) {
  Count(job.outcome.status);
  offered_ += static_cast<std::uint64_t>(job.outcome.offered);
  dropped_ += static_cast<std::uint64_t>(job.outcome.dropped);
  if (!job.mbox) return;
  MboxOutput& mbox = *job.mbox;
  --mbox.outstanding;
  if (!mbox.failed && !options_.dryRun) {
    // A message that failed goes into the new mbox as it came: the new mbox
    // replaces nothing, but it must not be the one that lost a message.
    MboxQuoter quoter([&](const char* data, std::size_t size) { return mbox.Write(data, size); },
                      job.fromLine);
    const platform::FileHandle from = job.outcome.status == ExitFailed ? job.inFile : job.outFile;
    if (!CopyFrom(from, [&](const char* data, std::size_t size) { return quoter.Feed(data, size); }) ||
        !quoter.Finish()) {
      terminal_.Report(mbox.target, "cannot write output: " + platform::LastErrorText());
      mbox.failed = true;
      // Set directly rather than through Count, since the message itself has already been counted.
      worst_ = ExitFailed;
    }
  }
  // Publishes with the last message. If none is outstanding when reading ends, ReadMbox does it
  // instead, so an mbox is finished once.
  if (mbox.readDone && mbox.outstanding == 0) FinishMbox(mbox);
}

void Batch::FinishMbox(MboxOutput& mbox) {
  if (mbox.failed || options_.dryRun) return;
  std::string error;
  // The flush must come first, or the last bytes still in the buffer would be missing from the
  // published mbox.
  if (!mbox.Flush()) {
    error = platform::LastErrorText();
  } else if (mbox.file.Publish(!options_.noSync, error)) {
    return;
  }
  terminal_.Report(mbox.target, "cannot write output: " + error);
  mbox.failed = true;
  worst_ = ExitFailed;
}

// Hands out the messages of one mbox as it is read.
bool Batch::ReadMbox(const ListedFile& file) {
  // Shared with the jobs, because messages still in the window are finished after this function
  // has returned, perhaps while the next mbox is read.
  auto mbox = std::make_shared<MboxOutput>();
  mbox->input = file.path;
  std::string error;
  if (!options_.dryRun) {
    mbox->target = (fs::path(options_.outputDir) / file.relative).string();
    if (!mbox->file.Create(mbox->target, error)) {
      terminal_.Report(mbox->target, "cannot create output: " + error);
      Count(ExitFailed);
      return false;
    }
  }
  // Builds one job at a time: Start opens its files, Bytes fills the input, End submits it. A
  // false from any of them stops the reading of the mbox.
  struct Handler : MboxSplitter::Handler {
    Batch& batch;
    std::shared_ptr<MboxOutput> mbox;
    std::unique_ptr<Job> job;
    std::vector<char> buffer;
    std::size_t index = 0;
    Handler(Batch& b, std::shared_ptr<MboxOutput> m) : batch(b), mbox(std::move(m)) {}
    bool Flush() {
      const bool ok = buffer.empty() || platform::WriteFile(job->inFile, buffer.data(), buffer.size());
      buffer.clear();
      return ok;
    }
    bool Start(const std::string& fromLine) override {
      job = std::make_unique<Job>();
      // Numbered from 1 within each mbox: the second message of "in.mbox" is "in.mbox#2".
      job->name = mbox->input + "#" + std::to_string(++index);
      job->fromLine = fromLine;
      job->mbox = mbox;
      job->inFile = platform::CreateSpillFile();
      if (!batch.options_.dryRun) job->outFile = platform::CreateSpillFile();
      if (job->inFile == platform::kInvalidFile ||
          (!batch.options_.dryRun && job->outFile == platform::kInvalidFile)) {
        return false;
      }
      job->input = DescriptorPath(job->inFile);
      return true;
    }
    bool Bytes(const char* data, std::size_t size) override {
      if (buffer.size() + size > kCopyBuffer && !Flush()) return false;
      if (size >= kCopyBuffer) return platform::WriteFile(job->inFile, data, size);
      buffer.insert(buffer.end(), data, data + size);
      return true;
    }
    bool End() override {
      // The worker reads the file by its path, so all bytes must be in it before the job is
      // submitted. It also leaves the buffer empty for the next message.
      if (!Flush()) return false;
      ++mbox->outstanding;
      batch.Submit(std::move(job));
      return true;
    }
  } handler(*this, mbox);

  MboxSplitter splitter(handler);
  const platform::FileHandle in = platform::OpenFile(file.path.c_str(), platform::OpenMode::kRead);
  bool ok = in != platform::kInvalidFile;
  if (!ok) error = "cannot read input: " + platform::LastErrorText();
  std::vector<char> buffer(kCopyBuffer);
  while (ok) {
    const std::int64_t n = platform::ReadFile(in, buffer.data(), buffer.size());
    if (n < 0) {
      error = "cannot read input: " + platform::LastErrorText();
      ok = false;
    } else if (n == 0) {
      ok = splitter.Finish();
      break;
    } else {
      ok = splitter.Feed(buffer.data(), static_cast<std::size_t>(n));
    }
    if (!ok && error.empty()) {
      // Reached when no read error was noted: the splitter's own complaint goes first, and without
      // one a handler step failed, which the platform's last error explains.
      error = splitter.Error().empty() ? "cannot hold a message: " + platform::LastErrorText()
                                       : splitter.Error();
    }
  }
  if (in != platform::kInvalidFile) (void)platform::CloseFile(in);  // read only
  mbox->readDone = true;
  if (!ok) {
    // Nothing of a half-read mbox is published.
    terminal_.Report(file.path, error);
    // Messages already handed out still run and are counted, but Finish no longer copies them. The
    // mbox itself adds one failure to the count.
    mbox->failed = true;
    Count(ExitFailed);
    return false;
  }
  // Also the way an mbox without a single message gets its empty output.
  if (mbox->outstanding == 0) FinishMbox(*mbox);
  return true;
}

int Batch::Run() {
  MessageList list;
  if (!Prepare(list)) return ExitFailed;
  if (options_.tracePath) {
    traceFile_ = std::fopen(options_.tracePath->c_str(), "wb");
    if (traceFile_ == nullptr) {
      terminal_.Report(*options_.tracePath, std::string("cannot create trace: ") + std::strerror(errno));
      return ExitFailed;
    }
  }
  // hardware_concurrency may return 0 when the number is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  workers_ = options_.jobs > 0 ? static_cast<std::size_t>(options_.jobs) : cores;
  // No more threads than files, but at least one: 8 cores and 3 files make 3 workers. An mbox's
  // message count is not known yet, so it sets no such cap.
  if (!options_.mbox) workers_ = std::max<std::size_t>(1, std::min(workers_, list.files.size()));
  // A dry run writes no mbox, so its jobs may retire in whatever order they end.
  ordered_ = options_.mbox && !options_.dryRun;
  window_ = 4 * workers_;
  total_ = options_.mbox ? 0 : list.files.size();

  // The workers leave the termination signals to this thread, so that its
  // handler never interrupts a worker making a file.
  sigset_t stop;
  sigset_t previous;
  sigemptyset(&stop);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, s);
  ::pthread_sigmask(SIG_BLOCK, &stop, &previous);
  // A new thread inherits its creator's signal mask, so the signals are blocked before this loop
  // and the old mask restored after it.
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers_; ++i) threads.emplace_back([this] { Work(); });
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  for (const ListedFile& file : list.files) {
    if (options_.mbox) {
      // The result is not needed: a failure is already reported and counted, and the next mbox is
      // read all the same.
      ReadMbox(file);
      continue;
    }
    auto job = std::make_unique<Job>();
    job->name = file.path;
    job->input = file.path;
    if (options_.inPlace) {
      job->target = file.path;
    } else if (!options_.outputDir.empty()) {
      job->target = (fs::path(options_.outputDir) / file.relative).string();
    }
    Submit(std::move(job));
  }
  while (!running_.empty()) Retire(true);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set only after every job has been retired, so the workers wake to an empty queue and leave.
    closing_ = true;
    workReady_.notify_all();
  }
  // Must precede the close below, since the workers write to the trace file and set
  // `traceFailed_`.
  for (std::thread& thread : threads) thread.join();
  terminal_.EndProgress();

  // Buffered trace data may fail to reach the disk only at fclose, so its result counts as much as
  // the workers' own errors.
  if (traceFile_ != nullptr && (std::fclose(traceFile_) != 0 || traceFailed_)) {
    terminal_.Report(*options_.tracePath, "cannot write trace");
    worst_ = ExitFailed;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  char summary[256];
  std::snprintf(summary, sizeof summary,
                "%zu messages in %.2f s (%.0f/s): %zu clean, %zu modified, %zu uncertified, "
                "%zu failed; %llu items offered, %llu dropped",
                finished_, seconds, seconds > 0 ? finished_ / seconds : 0.0, byStatus_[0],
                byStatus_[1], byStatus_[2], byStatus_[3], static_cast<unsigned long long>(offered_),
                static_cast<unsigned long long>(dropped_));
  terminal_.Report("", summary);
  return worst_;
}

}  // namespace

std::string ProgressText(std::size_t done, std::size_t total, double seconds) {
  const double rate = seconds > 0 ? done / seconds : 0;
  char text[128];
  if (total == 0) {
    std::snprintf(text, sizeof text, "%zu messages, %.0f/s", done, rate);
  } else {
    // The min keeps the unsigned subtraction from wrapping if `done` exceeds `total`. With 30 of
    // 200 done in 20 s the rate is 1.5/s, and 170 / 1.5 + 0.5 is cut to 113, shown as "1:53 left".
    // With no rate yet, -1 leaves the time out.
    const long left = rate > 0 ? static_cast<long>((total - std::min(done, total)) / rate + 0.5) : -1;
    if (left < 0) {
      std::snprintf(text, sizeof text, "%zu/%zu messages, %.0f/s", done, total, rate);
    } else {
      std::snprintf(text, sizeof text, "%zu/%zu messages, %.0f/s, %ld:%02ld left", done, total, rate,
                    left / 60, left % 60);
    }
  }
  return text;
}

int ThreadedBatch::Run(const HostOptions& options, const std::string& programName) {
  // The progress line is drawn only when standard error is a terminal, so its control codes stay
  // out of redirected output.
  Batch batch(options, programName, makePass_, StandardErrorIsTerminal());
  return batch.Run();
}

}  // namespace zel::host
