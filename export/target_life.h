// The controller's target from "Select DB" to the end of "Update": made by
// the front end's TargetMaker from the person's choice, released while the
// front end waits for "Update" and resumed by it (Target::Release, Resume),
// written by the transfer, then closed and, when it was built aside, put in
// the chosen one's place, unless the run was cancelled or the target failed:
// a run never replaces what the person had with a target it could not finish.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/export_front_end.h"
#include "export/target.h"
#include "export/target_maker.h"
#include "export/target_schema.h"

namespace kestrel::exporter {

class TargetLife {
 public:
  explicit TargetLife(ExportFrontEnd& front_end) : front_end_(front_end) {}

  // "Select DB": the target of `choice`, made by `maker` from `schema`; what
  // the target changes of the schema is added to `problems`. False when none
  // was made (the person declined, or a message said why).
  bool Select(TargetMaker& maker, const TargetChoice& choice, const TargetSchema& schema,
              std::vector<std::string>& problems);
  Target* target() const { return target_.get(); }

  // The start of "Update": the target taken back from its release. False,
  // with nothing written, when another run holds it (said; the target stays
  // for a later Update), when what "Select DB" built is gone (said; the
  // target is dropped), or when the chosen target was replaced meanwhile and
  // the person, asked, would not have it replaced (released again).
  bool Resume();

  // The end of "Update": the target closed, then put in place unless the run
  // was cancelled, `failure` (the fault that ended it, or one the closing
  // meets) says the target failed, or `nothing_read`: the run tried tables
  // and could read none of them whole. The status text and a message say
  // what became of it. The target is gone afterwards.
  void End(bool cancelled, std::optional<TargetError> failure, bool nothing_read = false);
  // The target given up without a word (a new "Select DB").
  void Drop();

  bool replaced() const { return replaced_; }
  const std::string& built_in() const { return built_in_; }
  const std::optional<TargetError>& failure() const { return failure_; }

 private:
  void Tell(const std::string& text);
  ExportFrontEnd& front_end_;
  std::unique_ptr<Target> target_;
  std::string built_in_;
  bool replaced_ = false;
  std::optional<TargetError> failure_;
};

}  // namespace kestrel::exporter
