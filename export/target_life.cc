#include "export/target_life.h"

#include <filesystem>

namespace kestrel::exporter {

namespace {

// Whether `built_in` may be named as holding what was written: a file is
// not, once it is gone (its folder removed during the run).
bool StillThere(const std::string& built_in) {
  const std::filesystem::path path(built_in);
  std::error_code ec;
  return !path.is_absolute() || std::filesystem::exists(path, ec);
}

}  // namespace

bool TargetLife::Select(TargetMaker& maker, const TargetChoice& choice, const TargetSchema& schema,
                        std::vector<std::string>& problems) {
  Drop();
  try {
    target_ = maker.Make(choice, schema, problems, front_end_);
  } catch (const TargetError& e) {
    target_.reset();
    front_end_.ShowMessage({e.what(), "Select DB", engine::MessageIcon::kCritical, engine::MessageButtons::kOk, false});
    return false;
  }
  if (!target_) return false;
  built_in_ = target_->built_in();
  return true;
}

void TargetLife::Drop() {
  target_.reset();
  replaced_ = false;
  failure_.reset();
}

void TargetLife::Tell(const std::string& text) {
  front_end_.ShowStatus(text);
  front_end_.ShowMessage({text, "Update", engine::MessageIcon::kCritical, engine::MessageButtons::kOk, false});
}

void TargetLife::End(bool cancelled, std::optional<TargetError> failure) {
  if (!target_) return;
  const std::unique_ptr<Target> target = std::move(target_);
  failure_ = std::move(failure);
  if (!failure_) {
    try {
      target->Close();
    } catch (const TargetError& e) {
      failure_ = e;
    }
  }
  if (failure_) {
    std::string text = std::string("The target failed: ") + failure_->what();
    if (text.back() != '.') text += '.';
    text += " Nothing was replaced";
    if (target->built_aside() && StillThere(built_in_)) text += "; what was written is in " + built_in_;
    Tell(text);
    return;
  }
  if (!target->built_aside()) return;
  if (cancelled) {
    front_end_.ShowStatus("Cancelled: the export so far is in " + built_in_);
    return;
  }
  // It names the partial file, which holds the export.
  std::string refused;
  front_end_.BeforePutInPlace();
  try {
    refused = target->PutInPlace();
  } catch (const TargetError& e) {
    failure_ = e;
    refused = std::string("The export could not take the place of the target: ") + e.what() + ". It is in " +
              built_in_;
  }
  front_end_.AfterPutInPlace(refused.empty());
  if (!refused.empty()) {
    Tell(refused);
    return;
  }
  replaced_ = true;
}

}  // namespace kestrel::exporter
