// An in-memory target for the tests of the transfer, built from the target
// schema as a real target builds it, that keeps what a run leaves and says
// when the transfer uses it against the contract of export/target.h.
//
// Streams: with 0, one stream at a time on the thread that made the target
// (like the SQLite file), a row being refused as it is saved; with N, N
// streams on worker threads (like a PostgreSQL schema), every row taken and
// the refusals made once the table is whole (Complete), in walk order: part
// by part, each part's rows in the order they came. A row is refused when a
// column of the table's key is empty or its key repeats an earlier row's,
// with the words SQLite gives: "NOT NULL constraint failed: T.C",
// "UNIQUE constraint failed: T.C1, T.C2".
//
// Rows count as held once their batch is committed (LoadOptions::batch_size
// rows, or Finish); GiveUp drops the open batch, DiscardParts(k) the rows of
// parts k on. Indexes other than unique ones are taken away while a table
// loads (with defer_secondary_indexes) and back once it is complete.
//
// Built aside: everything goes into a partial copy, which PutInPlace makes
// the one in place. What the contract forbids (PutInPlace before Close or
// twice, anything written after Close, Complete while a stream is open, a
// stream let go with rows neither committed nor given up, a call of a target
// of 0 streams from another thread) is listed in misuse(); PutInPlace before
// Close is also refused with its sentence.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/target.h"
#include "export/target_maker.h"
#include "export/target_schema.h"

namespace kestrel::testing {

struct FakeTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;  // as committed; values as the rejects give them
  std::vector<std::string> indexes;                           // those in place, other than the key
};

// What a target holds: its tables and its export table's rows (by id - 1).
struct FakeHeld {
  std::map<std::string, FakeTable> tables;
  std::vector<exporter::ExportTableRow> export_rows;
};

struct FakeState;

class FakeTarget : public exporter::Target {
 public:
  // Records what it does into `state`, which outlives it.
  FakeTarget(const exporter::TargetSchema& schema, int streams, std::shared_ptr<FakeState> state);
  ~FakeTarget() override;

  std::unique_ptr<exporter::TableLoad> BeginTable(const std::string& table,
                                                  const exporter::LoadOptions& options) override;
  std::int64_t InsertExportRow(const exporter::ExportTableRow& row) override;
  void UpdateExportRow(std::int64_t id, const exporter::ExportTableRow& row) override;
  int concurrent_streams() const override { return streams_; }
  void Close() override;
  bool built_aside() const override { return true; }
  std::string built_in() const override { return "the fake target's partial copy"; }
  std::string PutInPlace() override;
  // The table as the previous run's copy in place held it, when its export
  // row there says it was read whole and its columns are this run's.
  std::optional<exporter::KeptTable> KeepPrevious(const std::string& table) override;

 private:
  exporter::TargetSchema schema_;
  int streams_;
  std::shared_ptr<FakeState> state_;
};

// Makes fake targets of `streams` streams and keeps what the last one made
// holds, after the run has let it go; what the last one put in place is the
// previous export of the next one made.
class FakeTargets : public exporter::TargetMaker {
 public:
  explicit FakeTargets(int streams) : streams_(streams) {}
  std::unique_ptr<exporter::Target> Make(const exporter::TargetChoice& choice, const exporter::TargetSchema& schema,
                                         std::vector<std::string>& notes, engine::FrontEnd& front_end) override;

  // The last target's partial copy, and what is in place: what it put in
  // place, else what was in place when it was made (none before any run
  // put one in place).
  FakeHeld partial() const;
  std::optional<FakeHeld> in_place() const;
  // Each use against the contract, as a sentence.
  std::vector<std::string> misuse() const;

 private:
  int streams_;
  std::shared_ptr<FakeState> state_;
};

}  // namespace kestrel::testing
