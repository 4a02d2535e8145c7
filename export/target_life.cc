/*
 * Takes one target from the person's choice to its end and turns each outcome into a status text
 * or a message. Select makes the target and releases it at once, Resume takes it back before
 * anything is written, and End closes it and puts it in place only after a full, successful run. A
 * TargetError thrown while making, resuming, closing or putting in place is caught here and
 * becomes text. built_in_ is a copy that Drop leaves alone, so it can still be named once the
 * target is gone.
 */
#include "export/target_life.h"

#include <filesystem>

namespace kestrel::exporter {

namespace {

// Whether `built_in` may be named as holding what was written: a file is
// not, once it is gone (its folder removed during the run).
bool StillThere(const std::string& built_in) {
  const std::filesystem::path path(built_in);
  std::error_code ec;
  // A name that is not an absolute path, such as a schema's, counts as there without a look at the
  // disk. With `ec` a failed lookup gives false instead of throwing.
  return !path.is_absolute() || std::filesystem::exists(path, ec);
}

}  // namespace

bool TargetLife::Select(TargetMaker& maker, const TargetChoice& choice, const TargetSchema& schema,
                        std::vector<std::string>& problems) {
  // The old target goes before the new one is made, so a declined or failed choice leaves none.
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
  target_->Release();
  return true;
}

bool TargetLife::Resume() {
  if (!target_) return false;
  std::string replaced;
  try {
    replaced = target_->Resume();
  } catch (const TargetError& e) {
    std::string text = e.what();
    // Ends the error's text as a sentence, since another follows: "disk full" becomes "disk full.
    // Nothing was written".
    if (!text.empty() && text.back() != '.') text += '.';
    if (e.kind() == TargetError::Kind::kBusy) {
      Tell(text + " Nothing was written: Update again once that run has ended");
      return false;
    }
    Drop();
    Tell(text + " Nothing was written: Select DB again");
    return false;
  }
  if (replaced.empty()) return true;
  // The person agreed at "Select DB" to replace what was there then, not
  // what another run has put there since.
  const engine::MessageResult answer =
      front_end_.ShowMessage({replaced + ". Replace it with this export when Update ends?", "Update",
                              engine::MessageIcon::kQuestion, engine::MessageButtons::kYesNo, false});
  if (answer == engine::MessageResult::kYes) return true;
  // target_ stays set, so a later Update can resume it and ask again.
  target_->Release();
  front_end_.ShowStatus(replaced + ". Nothing was written");
  return false;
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

void TargetLife::End(bool cancelled, std::optional<TargetError> failure, bool nothing_read) {
  if (!target_) return;
  // From here target() is null, also for the front end's calls below; the target itself lives
  // until this function returns.
  const std::unique_ptr<Target> target = std::move(target_);
  failure_ = std::move(failure);
  // Close is called only when the run brought no failure; its own error then counts as the run's.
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
  // Tested before `nothing_read`, so a cancelled run that read nothing gets the status text and no
  // message box.
  if (cancelled) {
    front_end_.ShowStatus("Cancelled: the export so far is in " + built_in_);
    return;
  }
  if (nothing_read) {
    Tell("No table could be read whole, so nothing was replaced" +
         (StillThere(built_in_) ? "; what was written is in " + built_in_ : std::string()));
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
  // A refusal returned as text leaves failure_ empty, while a thrown one has set it; replaced_
  // stays false for both.
  if (!refused.empty()) {
    Tell(refused);
    return;
  }
  replaced_ = true;
}

}  // namespace kestrel::exporter
