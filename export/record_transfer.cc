// AddData: the records of one table into the target table of the same name,
// along its key index within the key range, or by record number within a
// status range; joined from up to four data files, decoded field by field.
//
// Rows go out through the target's row stream in batches, committed at the
// end of the table, on cancel and on error, so that a stop at any moment
// leaves a valid target holding every committed row; the table is completed
// (its deferred indexes built) at its end, also on cancel and on error.
//
// With ControllerOptions::pipeline the walk (index, data files, decoding) runs
// on a thread of its own and hands its rows over in chunks (row_pipeline.h);
// this thread keeps everything that talks to the target and to the front end,
// so reading and writing overlap. Either way each pass is yielded, counted and
// written here in walk order, so what a cancel or an error leaves behind is
// the same.
#include <array>
#include <mutex>
#include <thread>

#include "catalog/definition_catalog.h"
#include "export/error_text.h"
#include "export/export_controller.h"
#include "export/pass_writer.h"
#include "export/record_walk.h"
#include "export/row_pipeline.h"
#include "export/target.h"
#include "platform/text_1252.h"
#include "platform/text_compare.h"

namespace kestrel::exporter {

using catalog::AsInteger;
using catalog::AsText;
using catalog::IsNull;
using platform::EqualNoCase;

namespace {

constexpr const char* kInvoiceDetail = "INVOICE_HISTORY_DETAIL";
constexpr const char* kSupersedes = "SUPERCEDES";

// Chunks between the walk's thread and the writing one: enough for the walk to
// stay ahead while a batch commits, few enough that memory does not matter.
constexpr std::size_t kPipelineChunks = 4;

// The walk's thread. The engine is single-threaded: the thread holds
// `engine_mutex` while it fills a chunk, so that a click handled during a yield
// (which may open files and count an index) waits for the chunk in hand. It
// never waits for the other thread with the mutex held. Stopped and joined
// by Join or by the destructor, whichever comes first.
class WalkThread {
 public:
  WalkThread(RecordWalk& walk, RowPipeline& pipeline, std::recursive_mutex& engine_mutex)
      : pipeline_(pipeline), thread_([&walk, &pipeline, &engine_mutex] { Run(walk, pipeline, engine_mutex); }) {}
  ~WalkThread() { Join(); }
  WalkThread(const WalkThread&) = delete;
  WalkThread& operator=(const WalkThread&) = delete;

  void Join() {
    if (!thread_.joinable()) return;
    pipeline_.Stop();
    thread_.join();
  }

 private:
  static void Run(RecordWalk& walk, RowPipeline& pipeline, std::recursive_mutex& engine_mutex) {
    try {
      while (RowChunk* chunk = pipeline.TakeEmpty()) {
        {
          std::lock_guard lock(engine_mutex);
          while (!walk.done() && !chunk->full() && !pipeline.stopping()) walk.Step(*chunk);
        }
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
}  // namespace

TablePlan ExportController::PlanTable(int index) {
  const TableBox& box = boxes_.at(static_cast<std::size_t>(index));
  TablePlan plan;
  plan.table = box.caption;
  for (int p = catalog::kMapIndexFileColumn; p <= catalog::kMapLastDataFileColumn; ++p) {
    const catalog::Value& column = logical_map_->Field(p);
    // The catalog's names are UTF-8, the share's Windows-1252.
    if (!IsNull(column)) plan.files[static_cast<std::size_t>(p - 1)] = platform::Utf8ToCp1252(AsText(column));
  }
  plan.invoice_detail = EqualNoCase(plan.table, kInvoiceDetail);
  plan.supersedes = EqualNoCase(plan.table, kSupersedes);

  // The key definition row of the table's key index.
  index_definitions_->SetIndex(catalog::kPrimaryKey);
  const catalog::Value& key_name = logical_map_->Field("LogicalIndex");
  if (!IsNull(key_name)) {
    index_definitions_->Seek("=", key_name);
    plan.keyed = !index_definitions_->NoMatch();
    // The range this table's own dialog chose, whatever another table of
    // the same key file chose.
    if (plan.keyed) ApplyOverrides(box);
  }
  if (!plan.keyed) {
    auto start = AsInteger(logical_map_->Field("StartingStatus"));
    auto end = AsInteger(logical_map_->Field("EndingStatus"));
    if (!start || !end) {
      throw engine::EngineError(engine::err::kInvalidUseOfNull, plan.table,
                                "the status range of the table is empty in the catalog");
    }
    plan.start_status = static_cast<std::int32_t>(*start);
    plan.end_status = static_cast<std::int32_t>(*end);
  } else {
    plan.key_definition = KeyDefinitionOf(*index_definitions_);
    plan.range = EffectiveRange(*index_definitions_);
    if (!plan.range.end) plan.notes.push_back("its key range has no end in the catalog, so the whole table was transferred");
    const catalog::Value& name = logical_map_->Field("IndexFieldinDataFile");
    if (!IsNull(name)) plan.key_column_name = AsText(name);
  }
  plan.fields = field_list_;
  return plan;
}

void ExportController::AddData(int index) {
  if (cancel_) return;
  const std::string table = boxes_.at(static_cast<std::size_t>(index)).caption;
  TableReport report;
  report.table = table;
  for (std::string& note : pending_notes_) AddNote(report, std::move(note));
  pending_notes_.clear();

  std::unique_ptr<TableLoad> load;
  std::unique_ptr<RowStream> stream;
  std::optional<PassWriter> writer;
  bool completed = false;
  auto finish = [&] {
    if (stream) stream->Finish();
    if (!load || completed) return;
    completed = true;
    load->Complete(nullptr, [&](const std::string& name) { front_end_.ShowIndexBuild(table, name); });
  };
  RecordWalk walk(engine_, key_, buffer_);
  // A key walk knows beforehand how many keys it must reach: it never ends
  // early without saying so.
  std::int64_t keys_expected = -1;
  try {
    const engine::LogicalFileRef key_file = source_files_[1];
    const engine::LogicalFileRef data_file = source_files_[2];
    if (!key_file && !data_file) {
      report.outcome = TableReport::Outcome::kNotRead;
      report.error = "the table has neither a key index nor a data file that could be opened";
      reports_.push_back(report);
      ReportError(table, report.error);
      return;
    }
    // A logical file whose data file could not be opened would read as an
    // empty table: the table stops and says which file it is.
    for (const engine::LogicalFileRef& file : source_files_) {
      if (file && !file->OpenFile) engine::ThrowObjectNotSet("OpenFiles");
    }

    const TablePlan plan = PlanTable(index);
    for (const std::string& note : plan.notes) AddNote(report, note);
    if (!plan.keyed && !data_file) {
      throw engine::EngineError(engine::err::kNotFound, table, "the table's data file could not be opened");
    }
    if (plan.keyed && !key_file) {
      throw engine::EngineError(engine::err::kNotFound, table, "the table's key index could not be opened");
    }
    load = target_->BeginTable(table, LoadOptions{options_.batch_size, options_.defer_secondary_indexes,
                                                  options_.rejects != nullptr});
    walk.Prepare(plan, source_files_, load->columns(), options_.rejects != nullptr);
    if (!plan.keyed) {
      walk.StartByNumber(1, data_file->HighUsedRecord());
      record_total_ = walk.highest;
    } else {
      report.range_start = plan.range.start;
      report.range_end = plan.range.end;
      const std::string start_key = PackKey(plan.key_definition);
      std::vector<std::string> notes;
      walk.StartAtKey(start_key, std::nullopt, notes);
      for (std::string& note : notes) AddNote(report, std::move(note));
      record_total_ = engine_.KCount(key_file);
      keys_expected = record_total_ - KeysBelow(engine_, key_file, start_key, walk.step_limit);
    }
    const std::int64_t total = record_total_;

    // The table's row in the export table says "in progress" until the end.
    report.started_utc = UtcNow();
    RecordTable(report);

    // The total of INVOICE_HISTORY_DETAIL counts invoices, its passes lines.
    front_end_.BeginTable(table, walk.invoice_detail);
    stream = load->OpenStream(0);
    writer.emplace(report, *stream, options_.rejects, load->columns());

    // One pass as the writing side sees it: the yield (where a cancel is
    // seen, before the pass writes anything), the progress, then its row.
    // False when the transfer was cancelled.
    std::int64_t pass_count = 0;
    auto begin_pass = [&] {
      front_end_.Yield();
      if (cancel_) return false;
      ++pass_count;
      front_end_.ShowProgress(pass_count, total);
      return true;
    };

    bool cancelled = false;
    if (!options_.pipeline) {
      RowChunk chunk(load->columns().size());
      while (!walk.done()) {
        if (!begin_pass()) {
          cancelled = true;
          break;
        }
        chunk.Clear();
        walk.Step(chunk);
        writer->Take(chunk, chunk.passes().back());
        writer->Flush();
        if (chunk.error) std::rethrow_exception(chunk.error);
      }
    } else if (!walk.done()) {
      // The walk runs ahead on its own thread; this one writes. Whatever ends
      // the table (its end, a cancel, an error on either side) stops and
      // joins the walk's thread before the indexes are built and the rows
      // committed.
      RowPipeline pipeline(kPipelineChunks, load->columns().size());
      WalkThread walker(walk, pipeline, engine_mutex_);
      while (RowChunk* chunk = pipeline.TakeFull()) {
        for (const RowPass& pass : chunk->passes()) {
          if (!begin_pass()) {
            cancelled = true;
            break;
          }
          writer->Take(*chunk, pass);
        }
        writer->Flush();  // before the chunk is given back, or anything stops
        if (cancelled) break;
        if (chunk->error) std::rethrow_exception(chunk->error);
        pipeline.Recycle(chunk);
      }
      walker.Join();
      if (!cancelled) {
        if (std::exception_ptr failure = pipeline.failure()) std::rethrow_exception(failure);
      }
    }
    if (cancelled) {
      report.outcome = TableReport::Outcome::kCancelled;
      finish();
      writer->CountUncommitted("the transfer was cancelled");
      FinishNotes(report);
      RecordTable(report);
      front_end_.EndTable();
      reports_.push_back(std::move(report));
      return;
    }
    if (keys_expected >= 0 && !walk.ended_at_range_end) {
      if (walk.keys_reached < keys_expected) {
        throw engine::EngineError(engine::err::kCorrupt, "KNext",
                                  "Index " + key_file->FileName +
                                      ": the walk came to the index's end before its last key (the index changed "
                                      "during the walk, or it is damaged)");
      }
      if (walk.keys_reached > keys_expected) {
        AddNote(report, "its index held " + std::to_string(walk.keys_reached - keys_expected) +
                            " keys more than it counted at the start: it changed during the transfer");
      }
    }
    finish();
    writer->CountUncommitted("");
    report.outcome = TableReport::Outcome::kComplete;
    SetAction(Action::kCancelUpdate, false);
    front_end_.ShowStatus("Complete");
  } catch (const std::exception& e) {
    // What was saved is committed if it can be; if it cannot (the disk is
    // full, say), the open batch is given up and its rows are not written.
    try {
      finish();
    } catch (const std::exception&) {
      if (stream) stream->GiveUp();
    }
    report.outcome = TableReport::Outcome::kFailed;
    report.error = ExplainedError(e);
    if (writer) writer->CountUncommitted(report.error);
    // A key walk says how far it came.
    if (keys_expected >= 0) {
      report.error = "stopped after " + std::to_string(walk.keys_reached) + " of " + std::to_string(keys_expected) +
                     " keys: " + report.error;
    }
    ReportError(table, report.error);
  }
  FinishNotes(report);
  RecordTable(report);
  front_end_.EndTable();
  reports_.push_back(std::move(report));
}

}  // namespace kestrel::exporter
