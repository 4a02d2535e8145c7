// A wrapper around any target (its table loads and row streams too) that
// passes every call on, counts it, and at a chosen call throws a TargetError
// of a chosen kind or does what the test asks first (raise the cancel flag,
// wait for another thread's call).
//
// A call is chosen by what it is, its table, its part and which occurrence
// it is among the calls so chosen. Save counts every row offered, one by one
// or in a group; Commit is every Finish with rows open and every Save that
// fills its batch (LoadOptions::batch_size rows), the fault coming before the
// rows reach the target. A group (SaveGroup) that holds a chosen Save or
// Commit is declined, as a target declines a group with a failing row, so
// its rows come one by one.
//
// What a fault leaves:
//   - kConnection: the target is gone; every later call fails the same way,
//     except GiveUp, which is passed on so that the open batch is dropped.
//   - a failed Commit: its batch cannot be committed any more; the stream's
//     Save and Finish fail the same way until GiveUp drops the batch.
//   - any other: that call failed and nothing else.
// A fault of GiveUp comes after the call was passed on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "export/target.h"
#include "export/target_maker.h"

namespace kestrel::testing {

enum class TargetCall {
  kBeginTable,
  kOpenStream,
  kSave,
  kCommit,
  kFinish,
  kGiveUp,
  kStreamEnd,  // a stream let go (its destructor); counted only
  kComplete,
  kInsertExportRow,
  kUpdateExportRow,
  kKeepPrevious,
  kClose,
  kPutInPlace,
};

const char* CallName(TargetCall call);

struct Trigger {
  TargetCall call;
  std::string table;   // the load's, or the export row's; "" for any
  int part = -1;       // a stream's; -1 for any
  int occurrence = 1;  // the k-th call so chosen
  // Thrown, with the text "CALL failed (injected)".
  std::optional<exporter::TargetError::Kind> fault;
  // Done first, when given, on the thread of the call.
  std::function<void()> action;
};

// The triggers and the counts, shared by the wrapper's target, loads and streams.
class FaultPlan {
 public:
  void Add(Trigger trigger);

  // How many calls were made so chosen (part -1: any part).
  int Count(TargetCall call, const std::string& table = "", int part = -1) const;
  // Waits until Count(call, table, part) reaches `count`; false after `timeout`.
  bool WaitFor(TargetCall call, const std::string& table, int part, int count,
               std::chrono::seconds timeout = std::chrono::seconds(60)) const;
  // The target's own calls (BeginTable, the export rows, KeepPrevious, Close, PutInPlace), in order, as "CALL TABLE".
  std::vector<std::string> target_calls() const;

  // For the wrapper. Meet counts a call and runs what it triggers; Due says
  // whether the next `n` such calls would trigger anything, Pass counts them
  // as met without it.
  void Meet(TargetCall call, const std::string& table, int part = -1);
  bool Due(TargetCall call, const std::string& table, int part, int n) const;
  void Pass(TargetCall call, const std::string& table, int part, int n);
  // The lost connection, once one was injected: thrown again by every call.
  void ThrowIfGone() const;

 private:
  struct Armed {
    Trigger trigger;
    int seen = 0;
  };
  static bool Chooses(const Trigger& t, TargetCall call, const std::string& table, int part);
  void Record(TargetCall call, const std::string& table, int part, int n);  // under mutex_

  mutable std::mutex mutex_;
  mutable std::condition_variable counted_;
  std::vector<Armed> armed_;
  std::map<std::tuple<TargetCall, std::string, int>, int> counts_;
  std::vector<std::string> target_calls_;
  std::optional<exporter::TargetError> gone_;
};

class FaultyTarget : public exporter::Target {
 public:
  FaultyTarget(std::unique_ptr<exporter::Target> inner, std::shared_ptr<FaultPlan> plan)
      : inner_(std::move(inner)), plan_(std::move(plan)) {}

  std::unique_ptr<exporter::TableLoad> BeginTable(const std::string& table,
                                                  const exporter::LoadOptions& options) override;
  std::int64_t InsertExportRow(const exporter::ExportTableRow& row) override;
  void UpdateExportRow(std::int64_t id, const exporter::ExportTableRow& row) override;
  int concurrent_streams() const override { return inner_->concurrent_streams(); }
  void Close() override;
  bool built_aside() const override { return inner_->built_aside(); }
  std::string built_in() const override { return inner_->built_in(); }
  std::filesystem::path scratch_folder() const override { return inner_->scratch_folder(); }
  std::string PutInPlace() override;
  std::optional<exporter::KeptTable> KeepPrevious(const std::string& table) override;

 private:
  std::unique_ptr<exporter::Target> inner_;
  std::shared_ptr<FaultPlan> plan_;
};

// Makes the targets of `inner`, each wrapped, all sharing one plan.
class FaultyTargets : public exporter::TargetMaker {
 public:
  explicit FaultyTargets(exporter::TargetMaker& inner) : inner_(inner) {}
  std::unique_ptr<exporter::Target> Make(const exporter::TargetChoice& choice, const exporter::TargetSchema& schema,
                                         std::vector<std::string>& notes, engine::FrontEnd& front_end) override;
  std::string Shown(const exporter::TargetChoice& choice) const override { return inner_.Shown(choice); }

  FaultPlan& plan() { return *plan_; }

 private:
  exporter::TargetMaker& inner_;
  std::shared_ptr<FaultPlan> plan_ = std::make_shared<FaultPlan>();
};

}  // namespace kestrel::testing
