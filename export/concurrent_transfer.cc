// Update for a target that takes several row streams at once (a PostgreSQL
// schema): the ticked tables are planned one after another on this thread
// (their files, counts and ranges, with the engine the front end uses),
// then walked and written by up to concurrent_streams() workers, each with
// an engine of its own (its own files, buffers and read-ahead) and a stream
// of its own. A large keyed table is walked in slices of its key index, side
// by side (key_slices.h); the slices' rows carry their walk order, so the
// target refuses repeated keys as one walk would have.
//
// What one walk of the whole table would have read decides what the slices
// leave: when a slice ends at the range end or on an error, the slices after
// it are stopped and their rows taken back, and the counts, notes and
// rejects are those of the slices up to it, in order. A cancel stops every
// walk; what was committed stays.
//
// This thread keeps the front end: it yields, shows each table's progress in
// the order of the tables (a table done in the background shows when its
// turn comes), the index builds, and the table's end, and writes the export
// table's rows.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "export/error_text.h"
#include "export/export_controller.h"
#include "export/key_slices.h"
#include "export/pass_writer.h"
#include "export/record_walk.h"
#include "export/rejects.h"
#include "export/row_pipeline.h"
#include "export/target.h"
#include "platform/text_1252.h"

namespace kestrel::exporter {

namespace {

// Chunks between a walk's thread and its writer: enough for the walk to stay
// ahead while a batch commits.
constexpr std::size_t kWalkChunks = 4;

// The rejects of one walk, kept until the table's end decides which count.
class KeptRejects : public RejectSink {
 public:
  void Add(const Reject& reject) override { rejects.push_back(reject); }
  std::vector<Reject> rejects;
};

struct Walk {
  int part = 0;
  KeySlice slice;
  TableReport report;  // its counts and notes
  KeptRejects rejects;
  std::atomic<std::int64_t> passes{0};  // for the progress
  std::int64_t keys_reached = 0;
  bool ended_at_range_end = false;
  bool cancelled = false;
  bool ran = false;
  std::string error;  // why it stopped early
};

struct Job {
  int box = 0;
  TablePlan plan;
  TableReport report;
  std::unique_ptr<TableLoad> load;
  std::int32_t highest = 0;  // walk by record number
  std::string start_key;     // key walk
  std::int64_t total = 0;
  std::int64_t keys_expected = -1;
  std::vector<std::unique_ptr<Walk>> walks;
  // The first walk that ended the table's walk (at the range end or on an
  // error): the walks after it read what one walk would not have read.
  std::atomic<int> cut{INT_MAX};
  std::atomic<int> walks_left{0};
  // Set by the worker that completes the table, read by the front end's
  // thread under `mutex`.
  std::mutex mutex;
  std::vector<std::string> index_builds;  // announced, not yet shown
  bool completed = false;
  std::vector<LateRefusal> late;
  std::int64_t late_count = 0;
  std::string complete_error;
  std::vector<std::string> load_notes;
  bool planned = false;  // false: the report is final already
};

struct Unit {
  Job* job;
  Walk* walk;
};

void CutAt(std::atomic<int>& cut, int part) {
  int now = cut.load();
  while (part < now && !cut.compare_exchange_weak(now, part)) {
  }
}

// Rows of the walks from `first_part` on are taken back: one walk of the
// table would not have come to them.
void DropParts(Job& job, int first_part) {
  for (auto& walk : job.walks) {
    if (walk->part < first_part) continue;
    walk->report = TableReport{};
    walk->rejects.rejects.clear();
    walk->keys_reached = 0;
  }
}

class Workers {
 public:
  Workers(std::vector<std::unique_ptr<engine::cBusinessBasic>>& engines, std::deque<Unit> units, std::atomic<bool>& stop,
          bool keep_rejects)
      : units_(std::move(units)), stop_(stop), keep_rejects_(keep_rejects) {
    for (auto& engine : engines) threads_.emplace_back([this, &engine] { Run(*engine); });
  }
  ~Workers() { Join(); }
  void Join() {
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  // Waits until a table completes or `timeout` passes.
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
    std::lock_guard lock(mutex_);
    if (units_.empty()) return false;
    unit = units_.front();
    units_.pop_front();
    return true;
  }
  void Run(engine::cBusinessBasic& engine) {
    Unit unit{};
    while (Next(unit)) {
      RunWalk(engine, *unit.job, *unit.walk);
      if (unit.job->walks_left.fetch_sub(1) == 1) Complete(*unit.job);
      Signal();
    }
  }

  void RunWalk(engine::cBusinessBasic& engine, Job& job, Walk& w) {
    if (stop_ || job.cut.load() < w.part) {
      w.cancelled = stop_;
      return;
    }
    w.ran = true;
    w.report.table = job.plan.table;
    std::string key, buffer;
    std::unique_ptr<RowStream> stream;
    std::optional<PassWriter> writer;
    RecordWalk walk(engine, key, buffer);
    std::array<engine::LogicalFileRef, 6> files;
    try {
      for (std::size_t s = 1; s < files.size(); ++s) {
        if (job.plan.files[s].empty()) continue;
        files[s] = engine.LogicalOpen(job.plan.files[s]);
        if (files[s] && !files[s]->OpenFile) {
          throw engine::EngineError(engine::err::kObjectNotSet, "OpenFiles",
                                    platform::Cp1252ToUtf8(engine.WhyDataFileIsNotOpen(*files[s])));
        }
      }
      walk.Prepare(job.plan, files, job.load->columns(), keep_rejects_);
      if (!job.plan.keyed) {
        walk.StartByNumber(1, job.highest);
      } else {
        walk.slice_last = w.slice.last;
        walk.StartAtKey(job.start_key, w.slice.after, w.report.notes);
      }
      stream = job.load->OpenStream(w.part);
      writer.emplace(w.report, *stream, keep_rejects_ ? &w.rejects : nullptr, job.load->columns());
      // The walk runs ahead on a thread of its own while this one writes,
      // so that reading, sending and the server's work overlap.
      RowPipeline pipeline(kWalkChunks, job.load->columns().size());
      std::thread walker([&walk, &pipeline] {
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
      });
      struct Joined {
        RowPipeline& pipeline;
        std::thread& thread;
        ~Joined() {
          pipeline.Stop();
          if (thread.joinable()) thread.join();
        }
      } joined{pipeline, walker};
      bool beyond = false;  // an earlier walk ended the table's
      while (RowChunk* chunk = pipeline.TakeFull()) {
        if (stop_) {
          w.cancelled = true;
          break;
        }
        if (job.cut.load() < w.part) {
          beyond = true;
          break;
        }
        for (const RowPass& pass : chunk->passes()) writer->Take(*chunk, pass);
        writer->Flush();
        w.passes.store(w.report.passes, std::memory_order_relaxed);
        if (chunk->error) std::rethrow_exception(chunk->error);
        pipeline.Recycle(chunk);
      }
      pipeline.Stop();
      walker.join();
      if (!w.cancelled && !beyond) {
        if (std::exception_ptr failure = pipeline.failure()) std::rethrow_exception(failure);
      }
      stream->Finish();
      writer->CountUncommitted(w.cancelled ? "the transfer was cancelled" : "");
    } catch (const std::exception& e) {
      if (stream) {
        try {
          stream->Finish();
        } catch (const std::exception&) {
          stream->GiveUp();
        }
      }
      w.error = ErrorText(e);
      if (writer) writer->CountUncommitted(w.error);
      CutAt(job.cut, w.part);
    }
    w.keys_reached = walk.keys_reached;
    w.ended_at_range_end = walk.ended_at_range_end;
    if (w.ended_at_range_end) CutAt(job.cut, w.part);
    w.passes.store(w.report.passes, std::memory_order_relaxed);
  }

  // The table's end, on the worker of its last walk: the rows of walks past
  // the cut taken back, then the target's refusals and indexes.
  void Complete(Job& job) {
    const int cut = job.cut.load();
    std::string error;
    std::vector<LateRefusal> late;
    std::int64_t late_count = 0;
    try {
      if (cut != INT_MAX && cut + 1 < static_cast<int>(job.walks.size())) job.load->DiscardParts(cut + 1);
      late_count = job.load->Complete(&late, [&](const std::string& index) {
        std::lock_guard lock(job.mutex);
        job.index_builds.push_back(index);
      });
    } catch (const std::exception& e) {
      error = ErrorText(e);
    }
    std::vector<std::string> notes = job.load->TakeNotes();
    std::lock_guard lock(job.mutex);
    job.late = std::move(late);
    job.late_count = late_count;
    job.complete_error = error;
    job.load_notes = std::move(notes);
    job.completed = true;
  }

  std::deque<Unit> units_;
  std::atomic<bool>& stop_;
  bool keep_rejects_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

void ExportController::TransferConcurrently() {
  const bool keep_rejects = options_.rejects != nullptr;
  std::vector<std::unique_ptr<Job>> jobs;
  std::deque<Unit> units;
  const int streams = std::max(1, target_->concurrent_streams());

  // Each ticked table planned in turn, as AddData starts one.
  for (std::size_t i = 0; i < boxes_.size() && !cancel_; ++i) {
    if (!boxes_[i].ticked) continue;
    const int index = static_cast<int>(i);
    auto job = std::make_unique<Job>();
    job->box = index;
    TableReport& report = job->report;
    report.table = boxes_[i].caption;
    ReleaseSourceFiles();
    pending_notes_.clear();
    try {
      OpenSourceFiles(index);
      BuildCollection(index);
      for (std::string& note : pending_notes_) AddNote(report, std::move(note));
      pending_notes_.clear();
      const engine::LogicalFileRef key_file = source_files_[1];
      const engine::LogicalFileRef data_file = source_files_[2];
      if (!key_file && !data_file) {
        report.outcome = TableReport::Outcome::kNotRead;
        report.error = "the table has neither a key index nor a data file that could be opened";
        ReportError(report.table, report.error);
        jobs.push_back(std::move(job));
        continue;
      }
      for (const engine::LogicalFileRef& file : source_files_) {
        if (file && !file->OpenFile) engine::ThrowObjectNotSet("OpenFiles");
      }
      job->plan = PlanTable(index);
      for (const std::string& note : job->plan.notes) AddNote(report, note);
      if (!job->plan.keyed && !data_file) {
        throw engine::EngineError(engine::err::kNotFound, report.table, "the table's data file could not be opened");
      }
      if (job->plan.keyed && !key_file) {
        throw engine::EngineError(engine::err::kNotFound, report.table, "the table's key index could not be opened");
      }
      job->load = target_->BeginTable(report.table,
                                      LoadOptions{options_.batch_size, true, keep_rejects});
      std::vector<KeySlice> slices(1);
      if (!job->plan.keyed) {
        job->highest = data_file->HighUsedRecord();
        job->total = job->highest;
      } else {
        report.range_start = job->plan.range.start;
        report.range_end = job->plan.range.end;
        job->start_key = PackKey(job->plan.key_definition);
        std::lock_guard lock(engine_mutex_);
        job->total = engine_.KCount(key_file);
        job->keys_expected = job->total - KeysBelow(engine_, key_file, job->start_key, StepLimit(*key_file));
        // One table's rows by joined lines or joined keys go in one walk.
        if (streams > 1 && !job->plan.invoice_detail && !job->plan.supersedes) {
          slices = SliceKeyIndex(engine_, key_file, job->start_key, job->keys_expected, streams);
        }
      }
      for (std::size_t p = 0; p < slices.size(); ++p) {
        auto walk = std::make_unique<Walk>();
        walk->part = static_cast<int>(p);
        walk->slice = slices[p];
        job->walks.push_back(std::move(walk));
      }
      job->walks_left = static_cast<int>(job->walks.size());
      job->planned = true;
      report.started_utc = UtcNow();
      RecordTable(report);
    } catch (const std::exception& e) {
      report.outcome = TableReport::Outcome::kFailed;
      report.error = ExplainedError(e);
      job->planned = false;
      job->load.reset();
      ReportError(report.table, report.error);
    }
    jobs.push_back(std::move(job));
  }
  ReleaseSourceFiles();
  for (auto& job : jobs) {
    if (!job->planned) continue;
    for (auto& walk : job->walks) units.push_back({job.get(), walk.get()});
  }

  // The workers, each with an engine of its own.
  std::atomic<bool> stop{false};
  engine::SilentFrontEnd silent;
  std::vector<std::unique_ptr<engine::cBusinessBasic>> engines;
  const std::size_t worker_count = std::min<std::size_t>(static_cast<std::size_t>(streams), units.size());
  try {
    std::lock_guard lock(engine_mutex_);
    for (std::size_t w = 0; w < worker_count; ++w) engines.push_back(engine_.Twin(silent));
  } catch (const std::exception& e) {
    for (auto& job : jobs) {
      if (!job->planned) continue;
      job->report.outcome = TableReport::Outcome::kFailed;
      job->report.error = ExplainedError(e);
      job->planned = false;
    }
    units.clear();
  }
  Workers workers(engines, std::move(units), stop, keep_rejects);

  for (auto& job_ptr : jobs) {
    Job& job = *job_ptr;
    TableReport& report = job.report;
    if (!job.planned) {
      FinishNotes(report);
      if (report.outcome == TableReport::Outcome::kFailed) RecordTable(report);
      reports_.push_back(std::move(report));
      continue;
    }
    front_end_.BeginTable(report.table, job.plan.invoice_detail);
    std::int64_t shown = -1;
    for (;;) {
      front_end_.Yield();
      if (cancel_) stop = true;
      std::int64_t passes = 0;
      for (auto& walk : job.walks) passes += walk->passes.load(std::memory_order_relaxed);
      if (passes != shown && passes > 0) {
        shown = passes;
        front_end_.ShowProgress(passes, job.total);
      }
      std::vector<std::string> builds;
      bool completed = false;
      {
        std::lock_guard lock(job.mutex);
        builds.swap(job.index_builds);
        completed = job.completed;
      }
      for (const std::string& index : builds) front_end_.ShowIndexBuild(report.table, index);
      if (completed) break;
      workers.Wait(std::chrono::milliseconds(50));
    }

    // The walks' figures, up to the one that ended the table's walk.
    const int cut = job.cut.load();
    if (cut != INT_MAX) DropParts(job, cut + 1);
    bool cancelled = false;
    std::string error;
    std::int64_t keys_reached = 0;
    bool ended_at_range_end = false;
    for (auto& walk : job.walks) {
      if (walk->part > cut) break;
      TableReport& part = walk->report;
      for (std::string& note : part.notes) AddNote(report, std::move(note));
      report.notes_left_out += part.notes_left_out;
      report.passes += part.passes;
      report.written += part.written;
      report.refused += part.refused;
      report.skipped += part.skipped;
      report.not_written += part.not_written;
      keys_reached += walk->keys_reached;
      cancelled = cancelled || walk->cancelled || (!walk->ran && stop);
      if (options_.rejects) {
        for (const Reject& r : walk->rejects.rejects) options_.rejects->Add(r);
      }
      if (!walk->error.empty()) error = walk->error;
      ended_at_range_end = ended_at_range_end || walk->ended_at_range_end;
    }
    for (std::string& note : job.load_notes) AddNote(report, std::move(note));
    const bool reached = std::any_of(job.walks.begin(), job.walks.end(), [](const auto& w) { return w->ran; });
    if (!reached && stop) report.error = "the run was cancelled before this table";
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
    if (error.empty() && !cancelled && job.keys_expected >= 0 && !ended_at_range_end) {
      if (keys_reached < job.keys_expected) {
        error = ErrorText(engine::EngineError(engine::err::kCorrupt, "KNext",
                                              "Index " + job.plan.files[1] +
                                                  ": the walk came to the index's end before its last key (the index "
                                                  "changed during the walk, or it is damaged)"));
      } else if (keys_reached > job.keys_expected) {
        AddNote(report, "its index held " + std::to_string(keys_reached - job.keys_expected) +
                            " keys more than it counted at the start: it changed during the transfer");
      }
    }
    if (!error.empty()) {
      report.outcome = TableReport::Outcome::kFailed;
      report.error = error;
      if (job.keys_expected >= 0) {
        report.error = "stopped after " + std::to_string(keys_reached) + " of " + std::to_string(job.keys_expected) +
                       " keys: " + report.error;
      }
      ReportError(report.table, report.error);
    } else if (cancelled) {
      report.outcome = TableReport::Outcome::kCancelled;
    } else {
      report.outcome = TableReport::Outcome::kComplete;
      front_end_.ShowStatus("Complete");
    }
    FinishNotes(report);
    RecordTable(report);
    front_end_.EndTable();
    reports_.push_back(std::move(report));
  }
  workers.Join();
  SetAction(Action::kCancelUpdate, false);
}

}  // namespace kestrel::exporter
