#include "export/transfer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "export/error_text.h"
#include "export/pass_writer.h"
#include "export/record_walk.h"
#include "export/row_pipeline.h"
#include "export/share_copies.h"
#include "platform/text_1252.h"

namespace kestrel::exporter {

namespace {

// Chunks between a walk's thread and its writer: enough for the walk to stay
// ahead while a batch commits, few enough that memory does not matter.
constexpr std::size_t kWalkChunks = 4;

// How long the front end's thread waits for a worker's sign between yields.
constexpr std::chrono::milliseconds kYieldEvery{50};

// The rejects of one part, kept until the table's end decides which count.
class KeptRejects : public RejectSink {
 public:
  void Add(const Reject& reject) override { rejects.push_back(reject); }
  std::vector<Reject> rejects;
};

// What ended a part or a completion: its text, and its kind when the target
// failed.
struct Failure {
  std::string text;
  std::optional<TargetError> target;
};

Failure FailureOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TargetError& e) {
    return {e.what(), e};
  } catch (const std::exception& e) {
    return {ErrorText(e), std::nullopt};
  } catch (...) {
  }
  return {"an error of unknown kind", std::nullopt};
}

// A fault of the target ends the run, whatever its kind: a target that
// refused a write (no room, an input/output error, a lost connection, a
// cancelled statement, a permission) cannot be trusted with the next table,
// and what it holds must not take the place of the previous export.
bool EndsTheRun(const TargetError&) { return true; }
bool EndsTheRun(const std::optional<TargetError>& failure) { return failure.has_value(); }

void CutAt(std::atomic<int>& cut, int part) {
  int now = cut.load();
  while (part < now && !cut.compare_exchange_weak(now, part)) {
  }
}

// The walk of one part on a thread of its own, filling the pipeline's chunks.
// Stopped and joined by Join or by the destructor, whichever comes first.
class WalkThread {
 public:
  WalkThread(RecordWalk& walk, RowPipeline& pipeline)
      : pipeline_(pipeline), thread_([&walk, &pipeline] { Run(walk, pipeline); }) {}
  ~WalkThread() { Join(); }
  WalkThread(const WalkThread&) = delete;
  WalkThread& operator=(const WalkThread&) = delete;

  void Join() {
    if (!thread_.joinable()) return;
    pipeline_.Stop();
    thread_.join();
  }

 private:
  static void Run(RecordWalk& walk, RowPipeline& pipeline) {
    try {
      while (RowChunk* chunk = pipeline.TakeEmpty()) {
        while (!walk.done() && !chunk->full() && !pipeline.stopping()) walk.Step(*chunk);
        const bool last = walk.done();
        pipeline.Push(chunk);
        if (last) break;
      }
      pipeline.Close();
    } catch (...) {
      pipeline.Close(std::current_exception());
    }
  }

  RowPipeline& pipeline_;
  std::thread thread_;
};

// The files of a plan, opened on the part's own engine. A name that the
// engine cannot resolve leaves its slot empty, as it does for the front end.
SourceFileSlots OpenPlanFiles(engine::cBusinessBasic& engine, const TablePlan& plan) {
  SourceFileSlots files;
  for (std::size_t s = kKeySlot; s <= kLastDataSlot; ++s) {
    if (plan.files[s].empty()) continue;
    files[s] = engine.LogicalOpen(plan.files[s]);
    if (files[s] && !files[s]->OpenFile) {
      throw engine::EngineError(engine::err::kObjectNotSet, "OpenFiles",
                                platform::Cp1252ToUtf8(engine.WhyDataFileIsNotOpen(*files[s])));
    }
  }
  return files;
}

}  // namespace

std::string TransferTables::Explain(const std::exception& e) const { return ErrorText(e); }

std::string ChangedWhileRead(const std::string& table) {
  return "the files of " + table + " changed while they were read";
}

// One walk of a table: the whole table, or one slice of its key index.
struct Transfer::Part {
  int number = 0;
  KeySlice slice;
  TableReport figures;  // its counts and notes
  KeptRejects kept;
  std::atomic<std::int64_t> read{0};  // for the progress shown by another thread
  std::int64_t keys_reached = 0;
  bool ended_at_range_end = false;
  bool cancelled = false;
  bool ran = false;
  std::string error;  // why it stopped early
};

struct Transfer::Job {
  std::size_t table = 0;
  TableStart start;
  TableReport report;
  std::unique_ptr<TableLoad> load;
  std::vector<std::unique_ptr<Part>> parts;
  // The first part that ended the table's walk (at the range end or on an
  // error): the parts after it read what one walk would not have read.
  std::atomic<int> cut{INT_MAX};
  std::atomic<int> parts_left{0};
  bool planned = false;  // false: the report is final already
  // Set by whoever completes the table, read by the front end's thread under `mutex`.
  std::mutex mutex;
  std::vector<std::string> index_builds;  // announced, not yet shown
  bool completed = false;
  std::vector<LateRefusal> late;
  std::int64_t late_count = 0;
  std::string complete_error;
  std::vector<std::string> load_notes;
  // Read from a copy of the share's files: the copies its engines read;
  // read in place: what the share held of them as the table began.
  engine::ShareSnapshot::Copies copies;
  const engine::ShareSnapshot* copy = nullptr;      // the copy read, when there is one
  std::optional<engine::ShareSnapshot> own_copy;    // a copy taken again for this table
  std::optional<engine::ShareFingerprint> fingerprint;
  std::vector<std::string> file_names;  // its logical files
  std::unique_ptr<engine::cBusinessBasic> planner;  // the engine it was planned with
};

// How a part's writer meets the run before each pass.
class Transfer::Gate {
 public:
  enum class Go { kOn, kCancelled, kBeyond };
  virtual ~Gate() = default;
  // Before a pass is written: whether it is; kBeyond when an earlier part
  // ended the table's walk.
  virtual Go Pass(Job& job, Part& part) = 0;
  // A run of passes was written.
  virtual void Written(Part& part) { part.read.store(part.figures.read, std::memory_order_relaxed); }
};

// Parts written on the front end's thread: the yield (where a cancel is
// seen, before the pass writes anything), then the progress.
class Transfer::ThisThreadGate : public Transfer::Gate {
 public:
  ThisThreadGate(Transfer& transfer, std::int64_t total) : transfer_(transfer), total_(total) {}
  Go Pass(Job&, Part&) override {
    transfer_.front_end_.Yield();
    if (transfer_.cancel_) {
      transfer_.stop_ = true;
      return Go::kCancelled;
    }
    transfer_.front_end_.ShowProgress(++passes_, total_);
    return Go::kOn;
  }

 private:
  Transfer& transfer_;
  std::int64_t total_;
  std::int64_t passes_ = 0;
};

// Parts written by workers: they stop when the run stops or an earlier part
// has ended the table's walk.
class Transfer::WorkerGate : public Transfer::Gate {
 public:
  explicit WorkerGate(const std::atomic<bool>& stop) : stop_(stop) {}
  Go Pass(Job& job, Part& part) override {
    if (stop_.load(std::memory_order_relaxed)) return Go::kCancelled;
    if (job.cut.load(std::memory_order_relaxed) < part.number) return Go::kBeyond;
    return Go::kOn;
  }

 private:
  const std::atomic<bool>& stop_;
};

// The workers of a target of N streams, taking the parts in the order they
// are added (table order), each part on an engine of its own. The
// destructor stops every walk and joins them, however the run is left.
class Transfer::Workers {
 public:
  struct Unit {
    Job* job;
    Part* part;
    std::unique_ptr<engine::cBusinessBasic> engine;
  };

  Workers(Transfer& transfer, std::size_t threads) : transfer_(transfer) {
    for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { Run(); });
  }
  ~Workers() {
    transfer_.stop_ = true;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    more_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void Add(Unit unit) {
    {
      std::lock_guard lock(mutex_);
      units_.push_back(std::move(unit));
    }
    more_.notify_one();
  }
  // A job none of whose parts will be added: it is completed as they are.
  void Drain(Job& job) {
    job.parts_left = 0;
    transfer_.Complete(job, nullptr);
    Signal();
  }
  // Waits until a part or a table ends, or `timeout` passes.
  void Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return signalled_; });
    signalled_ = false;
  }

 private:
  void Signal() {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    changed_.notify_all();
  }
  bool Next(Unit& unit) {
    std::unique_lock lock(mutex_);
    more_.wait(lock, [&] { return closed_ || !units_.empty(); });
    if (units_.empty()) return false;
    unit = std::move(units_.front());
    units_.pop_front();
    return true;
  }
  void Run() {
    WorkerGate gate(transfer_.stop_);
    Unit unit{};
    while (Next(unit)) {
      Job& job = *unit.job;
      Part& part = *unit.part;
      if (transfer_.stop_) {
        part.cancelled = true;
      } else if (job.cut.load() >= part.number) {
        transfer_.RunPart(*unit.engine, job, part, gate, transfer_.options_.rejects ? &part.kept : nullptr);
      }
      unit.engine.reset();  // its files closed before the table's end
      if (job.parts_left.fetch_sub(1) == 1) {
        transfer_.Complete(job, [&job](const std::string& index) {
          std::lock_guard lock(job.mutex);
          job.index_builds.push_back(index);
        });
      }
      Signal();
    }
  }

  Transfer& transfer_;
  std::deque<Unit> units_;
  bool closed_ = false;
  std::mutex mutex_;
  std::condition_variable more_;
  std::condition_variable changed_;
  bool signalled_ = false;
  std::vector<std::thread> threads_;
};

Transfer::Transfer(engine::cBusinessBasic& engine, Target& target, ExportFrontEnd& front_end, ExportTableLog& log,
                   const std::atomic<bool>& cancel, TransferOptions options)
    : engine_(engine), target_(target), front_end_(front_end), log_(log), cancel_(cancel), options_(options) {}

Transfer::~Transfer() = default;

std::optional<TargetError> Transfer::target_failure() const {
  std::lock_guard lock(failure_mutex_);
  return target_failure_;
}

void Transfer::EndRun(const TargetError& failure) {
  {
    std::lock_guard lock(failure_mutex_);
    if (!target_failure_) target_failure_ = failure;
  }
  stop_ = true;
}

void Transfer::Run(TransferTables& tables) {
  // Where the share is reached over a network, each table's files are copied
  // ahead of its walk, in large reads, and read from the copy.
  std::unique_ptr<ShareCopies> copies;
  if (!options_.share_copy_folder.empty()) {
    std::vector<std::vector<std::string>> names;
    for (std::size_t i = 0; i < tables.count(); ++i) names.push_back(tables.FileNames(i));
    copies = std::make_unique<ShareCopies>(engine_, std::move(names), options_.share_copy_folder, kTablesInHand,
                                           options_.share_copy);
  }
  const int streams = target_.concurrent_streams();
  if (streams <= 0) RunOnThisThread(tables, copies.get());
  else RunOnWorkers(tables, streams, copies.get());
}

bool Transfer::WaitForCopy(ShareCopies* copies, std::size_t i) {
  if (!copies) return true;
  return copies->WaitFor(i, [&] {
    front_end_.Yield();
    if (cancel_) stop_ = true;
    return !stop_.load();
  });
}

void Transfer::RunOnThisThread(TransferTables& tables, ShareCopies* copies) {
  for (std::size_t i = 0; i < tables.count(); ++i) {
    if (cancel_ || stop_ || !WaitForCopy(copies, i)) {
      PassBy(tables, i);
      if (copies) copies->Release(i);
      continue;
    }
    std::unique_ptr<Job> job = Begin(tables, i, 1, copies);
    if (job->planned) {
      Part& part = *job->parts.front();
      front_end_.BeginTable(job->report.table, job->start.plan.invoice_detail);
      std::unique_ptr<engine::cBusinessBasic> engine;
      try {
        engine = EngineFor(*job);
      } catch (const std::exception& e) {
        part.ran = true;
        part.error = ErrorText(e);
      }
      if (engine) {
        ThisThreadGate gate(*this, job->start.total);
        RunPart(*engine, *job, part, gate, options_.rejects);
      }
      Complete(*job, [&](const std::string& index) { front_end_.ShowIndexBuild(job->report.table, index); });
    }
    End(tables, *job);
    if (copies) copies->Release(i);
  }
}

void Transfer::RunOnWorkers(TransferTables& tables, int streams, ShareCopies* copies) {
  const std::size_t count = tables.count();
  std::vector<std::unique_ptr<Job>> jobs(count);
  Workers workers(*this, static_cast<std::size_t>(streams));
  // Read in place, every table is planned before any is walked; read from
  // copies, a table is planned once its copy is there, and only so many are
  // in hand at once.
  const std::size_t in_hand = copies ? kTablesInHand : count;
  std::size_t begun = 0, ended = 0;
  bool showing = false;  // the table ended next has been announced
  std::int64_t shown = -1;
  while (ended < count) {
    // The tables whose turn it is are begun, then walked: all at once where
    // nothing is copied, as each table's export row says "in progress" first.
    const std::size_t first = begun;
    while (begun < count && begun - ended < in_hand) {
      if (!cancel_ && !stop_) {
        if (copies && !copies->Ready(begun)) break;
        jobs[begun] = Begin(tables, begun, streams, copies);
      }
      ++begun;
    }
    for (std::size_t b = first; b < begun; ++b) {
      if (!jobs[b] || !jobs[b]->planned) continue;
      Job& job = *jobs[b];
      try {
        for (auto& part : job.parts) workers.Add({&job, part.get(), EngineFor(job)});
      } catch (const std::exception& e) {
        // No engine for its walks: the table stops with why.
        for (auto& part : job.parts) {
          part->ran = true;
          if (part->error.empty()) part->error = ErrorText(e);
        }
        workers.Drain(job);
      }
    }
    if (ended == begun) {
      // The next table's copy is not there yet.
      front_end_.Yield();
      if (cancel_) stop_ = true;
      copies->WaitFor(begun, [] { return false; });
      continue;
    }
    Job* job = jobs[ended].get();
    if (!job) {
      PassBy(tables, ended);
      if (copies) copies->Release(ended);
      ++ended;
      continue;
    }
    if (job->planned) {
      if (!showing) {
        front_end_.BeginTable(job->report.table, job->start.plan.invoice_detail);
        showing = true;
        shown = -1;
      }
      front_end_.Yield();
      if (cancel_) stop_ = true;
      std::int64_t read = 0;
      for (auto& part : job->parts) read += part->read.load(std::memory_order_relaxed);
      if (read != shown && read > 0) {
        shown = read;
        front_end_.ShowProgress(read, job->start.total);
      }
      std::vector<std::string> builds;
      bool completed = false;
      {
        std::lock_guard lock(job->mutex);
        builds.swap(job->index_builds);
        completed = job->completed;
      }
      for (const std::string& index : builds) front_end_.ShowIndexBuild(job->report.table, index);
      if (!completed) {
        workers.Wait(kYieldEvery);
        continue;
      }
    }
    End(tables, *job);
    if (copies) copies->Release(ended);
    showing = false;
    ++ended;
  }
}

std::unique_ptr<engine::cBusinessBasic> Transfer::EngineFor(const Job& job) {
  std::unique_ptr<engine::cBusinessBasic> engine = engine_.Twin(silent_);
  engine->physical().SetCopies(job.copies);
  return engine;
}

std::unique_ptr<Transfer::Job> Transfer::Begin(TransferTables& tables, std::size_t i, int slices, ShareCopies* copies) {
  auto job = std::make_unique<Job>();
  job->table = i;
  TableReport& report = job->report;
  report.table = tables.name(i);
  std::vector<std::string> notes;
  bool told = false;  // the person knows why the table is not read
  try {
    job->file_names = tables.FileNames(i);
    if (copies) {
      // Its files as the copy holds them, taken at one moment.
      job->copy = &copies->Get(i);
      if (job->copy->torn()) throw std::runtime_error(ChangedWhileRead(report.table));
      job->copies = job->copy->copies();
    } else {
      job->fingerprint = engine::ShareFingerprint::Take(engine_, job->file_names);
    }
    // Planned with an engine of its own, which reads what the walks read. A
    // copy that cannot be planned while the share has moved on since may
    // hold files of two versions: it is taken again, a few times.
    for (int attempt = 1;; ++attempt) {
      job->planner = EngineFor(*job);
      try {
        job->start = tables.Plan(i, slices, notes, *job->planner);
        break;
      } catch (...) {
        // Read in place, files that changed under the planning failed on their change.
        const bool moved_on =
            job->copy ? !job->copy->StillOnShare()
                      : job->fingerprint &&
                            !(engine::ShareFingerprint::Take(engine_, job->file_names) == *job->fingerprint);
        if (moved_on && job->copy && attempt < std::max(1, options_.share_copy.attempts)) {
          notes.clear();
          job->planner.reset();
          job->own_copy.reset();
          job->own_copy = engine::ShareSnapshot::Take(engine_, job->file_names, options_.share_copy_folder,
                                                      options_.share_copy);
          job->copy = &*job->own_copy;
          if (job->copy->torn()) throw std::runtime_error(ChangedWhileRead(report.table));
          job->copies = job->copy->copies();
          continue;
        }
        for (std::string& note : notes) AddNote(report, std::move(note));
        if (moved_on) throw std::runtime_error(ChangedWhileRead(report.table));
        throw;
      }
    }
    for (std::string& note : notes) AddNote(report, std::move(note));
    const TablePlan& plan = job->start.plan;
    for (const std::string& note : plan.notes) AddNote(report, note);
    if (plan.keyed) {
      report.range_start = plan.range.start;
      report.range_end = plan.range.end;
    }
    job->load = target_.BeginTable(report.table, LoadOptions{options_.batch_size, options_.defer_secondary_indexes,
                                                            options_.rejects != nullptr});
    for (std::size_t p = 0; p < job->start.slices.size(); ++p) {
      auto part = std::make_unique<Part>();
      part->number = static_cast<int>(p);
      part->slice = job->start.slices[p];
      part->figures.table = report.table;
      job->parts.push_back(std::move(part));
    }
    job->parts_left = static_cast<int>(job->parts.size());
    // The table's row in the export table says "in progress" until its end.
    if (target_failure()) {
      // The target failed meanwhile, under another table's walk.
      report.outcome = TableReport::Outcome::kNotRead;
      report.error = "the run ended before this table: the target failed";
      told = true;
    } else if (LogBegin(report); const std::optional<TargetError> failure = target_failure()) {
      report.outcome = TableReport::Outcome::kFailed;
      report.error = "its row of the export table could not be written: " + std::string(failure->what());
    } else {
      job->planned = true;
    }
  } catch (const TableNotRead& e) {
    report.outcome = TableReport::Outcome::kNotRead;
    report.error = e.what();
    told = e.told();
    if (!told && !e.message().empty()) {
      front_end_.ShowMessage({e.message(), report.table, engine::MessageIcon::kCritical, engine::MessageButtons::kOk,
                              false});
      told = true;
    }
  } catch (const TargetError& e) {
    report.outcome = TableReport::Outcome::kFailed;
    report.error = e.what();
    if (EndsTheRun(e)) EndRun(e);
  } catch (const std::exception& e) {
    report.outcome = TableReport::Outcome::kFailed;
    report.error = tables.Explain(e);
  }
  if (!job->planned) {
    job->load.reset();
    if (!told) ShowTableError(report);
  }
  return job;
}

void Transfer::PassBy(TransferTables& tables, std::size_t i) {
  tables.Pass(i);
  TableReport report;
  report.table = tables.name(i);
  if (const std::optional<TargetError> failure = target_failure()) {
    report.outcome = TableReport::Outcome::kNotRead;
    report.error = "the run ended before this table: the target failed";
  } else {
    report.outcome = TableReport::Outcome::kCancelled;
    report.error = "the run was cancelled before this table";
    LogEnd(report);
  }
  Report(tables, i, std::move(report));
}

void Transfer::RunPart(engine::cBusinessBasic& engine, Job& job, Part& w, Gate& gate, RejectSink* rejects) {
  w.ran = true;
  const TablePlan& plan = job.start.plan;
  const std::vector<std::string>& columns = job.load->columns();
  std::string key, buffer;
  RecordWalk walk(engine, key, buffer);
  std::unique_ptr<RowStream> stream;
  std::optional<PassWriter> writer;
  try {
    walk.Prepare(plan, OpenPlanFiles(engine, plan), columns, rejects != nullptr);
    if (!plan.keyed) {
      walk.StartByNumber(1, job.start.highest);
    } else {
      walk.slice_last = w.slice.last;
      std::vector<std::string> notes;
      walk.StartAtKey(job.start.start_key, w.slice.after, notes);
      for (std::string& note : notes) AddNote(w.figures, std::move(note));
    }
    stream = job.load->OpenStream(w.number);
    writer.emplace(w.figures, *stream, rejects, columns);
    Gate::Go go = Gate::Go::kOn;
    if (!options_.walk_thread) {
      RowChunk chunk(columns.size());
      while (!walk.done()) {
        if ((go = gate.Pass(job, w)) != Gate::Go::kOn) break;
        chunk.Clear();
        walk.Step(chunk);
        writer->Take(chunk, chunk.passes().back());
        writer->Flush();
        gate.Written(w);
        if (chunk.error) std::rethrow_exception(chunk.error);
      }
    } else if (!walk.done()) {
      // The walk runs ahead on its own thread; this one writes. Whatever ends
      // the part (its end, a stop, an error on either side) stops and joins
      // the walk's thread before its rows are committed.
      RowPipeline pipeline(kWalkChunks, columns.size());
      WalkThread walker(walk, pipeline);
      while (RowChunk* chunk = pipeline.TakeFull()) {
        for (const RowPass& pass : chunk->passes()) {
          if ((go = gate.Pass(job, w)) != Gate::Go::kOn) break;
          writer->Take(*chunk, pass);
        }
        writer->Flush();  // before the chunk is given back, or anything stops
        gate.Written(w);
        if (go != Gate::Go::kOn) break;
        if (chunk->error) std::rethrow_exception(chunk->error);
        pipeline.Recycle(chunk);
      }
      walker.Join();
      if (go == Gate::Go::kOn) {
        if (std::exception_ptr failure = pipeline.failure()) std::rethrow_exception(failure);
      }
    }
    stream->Finish();
    w.cancelled = go == Gate::Go::kCancelled;
    writer->CountUncommitted(w.cancelled ? "the transfer was cancelled" : "");
  } catch (...) {
    const Failure failure = FailureOf(std::current_exception());
    // The fault that ended the part is the one told, before any of the give-up.
    if (EndsTheRun(failure.target)) EndRun(*failure.target);
    // What was saved is committed if it can be; if it cannot (the disk is
    // full, say), the open batch is given up and its rows are not written.
    // A give-up that fails leaves them not written all the same: it may not
    // leave this thread, but a lost connection still ends the run.
    if (stream) {
      try {
        stream->Finish();
      } catch (...) {
        try {
          stream->GiveUp();
        } catch (const TargetError& e) {
          if (EndsTheRun(e)) EndRun(e);
        } catch (...) {
        }
      }
    }
    w.error = failure.text;
    if (writer) writer->CountUncommitted(w.error);
    CutAt(job.cut, w.number);
  }
  w.keys_reached = walk.keys_reached;
  w.ended_at_range_end = walk.ended_at_range_end;
  if (w.ended_at_range_end) CutAt(job.cut, w.number);
  w.read.store(w.figures.read, std::memory_order_relaxed);
}

void Transfer::Complete(Job& job, const std::function<void(const std::string&)>& building) {
  const int cut = job.cut.load();
  std::string error;
  std::vector<LateRefusal> late;
  std::int64_t late_count = 0;
  std::vector<std::string> notes;
  // A target that failed is given no more work (its indexes are not built):
  // nothing of it takes the previous export's place.
  try {
    if (target_failure()) {
      // What the partial target holds is still what the table's figures
      // say, as far as the target lets the later parts' rows be taken back.
      try {
        if (cut != INT_MAX && cut + 1 < static_cast<int>(job.parts.size())) job.load->DiscardParts(cut + 1);
      } catch (...) {
      }
    } else {
      if (cut != INT_MAX && cut + 1 < static_cast<int>(job.parts.size())) job.load->DiscardParts(cut + 1);
      // The table's indexes are built also after a cancel or an error of the
      // share: the rows committed stay, and so do their indexes.
      late_count = job.load->Complete(&late, building);
    }
  } catch (...) {
    const Failure failure = FailureOf(std::current_exception());
    error = failure.text;
    late.clear();
    late_count = 0;
    if (EndsTheRun(failure.target)) EndRun(*failure.target);
  }
  try {
    notes = job.load->TakeNotes();
  } catch (...) {
  }
  std::lock_guard lock(job.mutex);
  job.late = std::move(late);
  job.late_count = late_count;
  job.complete_error = error;
  job.load_notes = std::move(notes);
  job.completed = true;
}

void Transfer::End(TransferTables& tables, Job& job) {
  TableReport& report = job.report;
  if (!job.planned) {
    if (report.outcome == TableReport::Outcome::kFailed || report.outcome == TableReport::Outcome::kNotRead) {
      KeepPrevious(report);
    }
    FinishNotes(report);
    LogEnd(report);
    Report(tables, job.table, std::move(report));
    job.copy = nullptr;
    job.own_copy.reset();
    return;
  }
  // The parts' figures, up to the one that ended the table's walk.
  const int cut = job.cut.load();
  bool cancelled = false, reached = false, ended_at_range_end = false;
  std::string error;
  std::int64_t keys_reached = 0;
  for (auto& part : job.parts) {
    if (part->number > cut) break;
    TableReport& figures = part->figures;
    for (std::string& note : figures.notes) AddNote(report, std::move(note));
    report.notes_left_out += figures.notes_left_out;
    report.read += figures.read;
    report.written += figures.written;
    report.refused += figures.refused;
    report.left_out += figures.left_out;
    report.not_written += figures.not_written;
    keys_reached += part->keys_reached;
    cancelled = cancelled || part->cancelled;
    // A part stopped at its first pass read nothing of the table: the run
    // did not come to it, as it does not to a table it never began.
    reached = reached || (part->ran && !(part->cancelled && figures.read == 0));
    if (options_.rejects && !part->kept.rejects.empty()) {
      for (const Reject& r : part->kept.rejects) options_.rejects->Add(r);
    }
    if (!part->error.empty() && error.empty()) error = part->error;
    ended_at_range_end = ended_at_range_end || part->ended_at_range_end;
  }
  for (std::string& note : job.load_notes) AddNote(report, std::move(note));
  const std::optional<TargetError> failure = target_failure();
  if (!reached && stop_) {
    report.error = failure ? "the run ended before this table: the target failed"
                           : "the run was cancelled before this table";
  }
  // Rows the target refused once the table was whole: no longer written.
  report.written -= job.late_count;
  report.refused += job.late_count;
  for (const LateRefusal& late : job.late) {
    if (!options_.rejects) break;
    Reject r;
    r.table = report.table;
    r.key = late.key;
    r.record = late.record;
    r.reason = "refused: " + late.reason;
    r.columns = job.load->columns();
    r.values = late.values;
    options_.rejects->Add(r);
  }
  if (error.empty() && !job.complete_error.empty()) error = job.complete_error;
  if (error.empty() && cancelled && failure) error = "the target failed: " + std::string(failure->what());
  // Read in place, the share's files must be as they were when the table
  // began: a table whose files changed under its walk is no whole table, and
  // what the walk met in them is their change. Read from a copy, a walk that
  // failed on it while the share has moved on since failed on their change.
  if (!cancelled && !failure && job.fingerprint &&
      !(engine::ShareFingerprint::Take(engine_, job.file_names) == *job.fingerprint)) {
    error = ChangedWhileRead(report.table);
  } else if (!cancelled && !failure && !error.empty() && job.copy && !job.copy->StillOnShare()) {
    error = ChangedWhileRead(report.table);
  }
  if (error.empty() && !cancelled && job.start.keys_expected >= 0 && !ended_at_range_end) {
    if (keys_reached < job.start.keys_expected) {
      error = ErrorText(engine::EngineError(engine::err::kCorrupt, "KNext",
                                            "Index " + job.start.plan.files[kKeySlot] +
                                                ": the walk came to the index's end before its last key (the index "
                                                "changed during the walk, or it is damaged)"));
    } else if (keys_reached > job.start.keys_expected) {
      AddNote(report, "its index held " + std::to_string(keys_reached - job.start.keys_expected) +
                          " keys more than it counted at the start: it changed during the transfer");
    }
  }
  if (!reached && stop_ && failure) {
    report.outcome = TableReport::Outcome::kNotRead;
  } else if (!error.empty()) {
    report.outcome = TableReport::Outcome::kFailed;
    report.error = error;
    // A key walk says how far it came.
    if (job.start.keys_expected >= 0) {
      report.error = "stopped after " + std::to_string(keys_reached) + " of " +
                     std::to_string(job.start.keys_expected) + " keys: " + report.error;
    }
    ShowTableError(report);
    KeepPrevious(report);
  } else if (cancelled) {
    report.outcome = TableReport::Outcome::kCancelled;
  } else {
    report.outcome = TableReport::Outcome::kComplete;
    any_complete_ = true;
    front_end_.ShowStatus("Complete");
  }
  FinishNotes(report);
  LogEnd(report);
  front_end_.EndTable();
  Report(tables, job.table, std::move(report));
  // A copy taken again for the table goes with its end, as the others do.
  job.copy = nullptr;
  job.own_copy.reset();
}

void Transfer::KeepPrevious(TableReport& report) {
  if (target_failure()) return;  // nothing of this run takes the previous export's place
  try {
    const std::optional<KeptTable> kept = target_.KeepPrevious(report.table);
    if (!kept) return;
    report.outcome = TableReport::Outcome::kKept;
    report.kept = kept->rows;
    report.kept_from_utc = kept->exported_utc;
    // What this run wrote of it is no longer in the target.
    report.not_written += report.written;
    report.written = 0;
    AddNote(report, "it could not be read whole, so the " + std::to_string(kept->rows) +
                        " rows of the export of " + kept->exported_utc + " are kept in its place");
  } catch (const TargetError& e) {
    EndRun(e);
  }
}

void Transfer::ShowTableError(const TableReport& report) {
  front_end_.ShowMessage({"The table " + report.table + " could not be transferred: " + report.error, report.table,
                          engine::MessageIcon::kCritical, engine::MessageButtons::kOk, false});
}

void Transfer::Report(TransferTables& tables, std::size_t i, TableReport report) {
  reports_.push_back(std::move(report));
  tables.Done(i, reports_.back());
}

void Transfer::LogBegin(TableReport& report) {
  if (target_failure()) return;  // the target is gone: nothing more is written into it
  try {
    log_.Begin(report);
  } catch (const TargetError& e) {
    EndRun(e);
  }
}

void Transfer::LogEnd(TableReport& report) {
  if (target_failure()) return;
  try {
    log_.End(report);
  } catch (const TargetError& e) {
    EndRun(e);
  }
}

}  // namespace kestrel::exporter
