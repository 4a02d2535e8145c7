// Exports a whole installation whose share files are fuzzed (layout in
// export_input.h) into an in-memory SQLite target, driven as the window
// drives it: the engine started from the workstation configuration, the
// controller's start on the demo's catalog (fixed, as SQLite or Jet file),
// Select DB, a tick on every box, Update. So the walks of both index formats
// and by record number, the joins of several data files, the field decoding,
// the invoice line expansion and the writing of rows all see damaged files.
//
// A table that stops with an error is an expected answer (its report says
// why), and so is an engine that cannot start. Anything else is a finding: a
// crash, a sanitizer report, an export past libFuzzer's -timeout, an
// exception escaping the controller, or an abort that prints "FINDING:".
// The target aborts that way when the export breaks what it promises:
//   - every ticked table gets one report, in box order; a table that stopped
//     names its error; nothing cancels the export;
//   - a table's rows written, refused and left out never outnumber its rows read;
//   - the installation is only read: afterwards the share holds the same
//     files with the same bytes;
//   - once the controller and the engine are gone, no file is left open;
//   - what the front end is given to show (messages, status, tool tips, the
//     reports' errors and notes) is UTF-8.
#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "catalog/catalog_configuration.h"
#include "catalog/definition_catalog.h"
#include "export/export_controller.h"
#include "targets/sqlite/sqlite_target.h"
#include "forge/demo_installation.h"
#include "fuzz/export_input.h"
#include "fuzz/open_files.h"
#include "fuzz/scratch_folder.h"
#include "platform/host.h"
#include "platform/path_mapper.h"

namespace {

namespace fs = std::filesystem;
using kestrel::exporter::ExportController;
using kestrel::exporter::TableReport;
using kestrel::fuzz::ExportInput;

// The target's name as the file dialog answers it: SQLite's database in memory.
constexpr const char* kTarget = ":memory:";

// KESTREL_FUZZ_TRACE=1 in the environment prints the messages and the
// reports, for looking at one input: export_fuzzer INPUT.
bool Tracing() {
  static const bool tracing = std::getenv("KESTREL_FUZZ_TRACE") != nullptr;
  return tracing;
}

// The exception's type as the source spells it.
std::string TypeName(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : typeid(e).name();
  std::free(name);
  return out;
}

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

void CheckUtf8(const char* what, std::string_view text) {
  if (!IsUtf8(text)) Finding(std::string(what) + " is not UTF-8: \"" + std::string(text) + "\"");
}

// A computer that resolves no name: the engine's start asks, and a real
// lookup would make every input slow. The demo's terminal map does not list
// it, so it runs as terminal "0".
class QuietHost : public kestrel::platform::Host {
 public:
  std::string ComputerName() override { return "FUZZWS"; }
  std::optional<std::array<std::uint8_t, 4>> ResolveIPv4(const std::string&) override { return std::nullopt; }
};

// A person who answers every message with its first button, closes the
// range dialog as it opened and chooses the target in memory. What the
// program shows is checked, not kept.
class QuietFrontEnd : public kestrel::exporter::ExportFrontEnd {
 public:
  kestrel::engine::MessageResult ShowMessage(const kestrel::engine::Message& message) override {
    if (Tracing()) std::fprintf(stderr, "  message %s: %s\n", message.title.c_str(), message.text.c_str());
    CheckUtf8("a message's title", message.title);
    CheckUtf8("a message", message.text);
    switch (message.buttons) {
      case kestrel::engine::MessageButtons::kYesNo:
      case kestrel::engine::MessageButtons::kYesNoCancel:
        return kestrel::engine::MessageResult::kYes;
      default:
        return kestrel::engine::MessageResult::kOk;
    }
  }
  void ShowStatus(std::string_view text) override { CheckUtf8("the status", text); }
  void ShowHexDisplay(std::string_view) override {}
  void Yield() override {}
  void ShowProgress(std::int64_t, std::int64_t) override {}
  void SetActionEnabled(kestrel::exporter::Action, bool) override {}
  void SetBox(int, const std::string& caption, kestrel::exporter::BoxColour, bool, bool, bool) override {
    CheckUtf8("a box's caption", caption);
  }
  void SetBoxToolTip(int, const std::string& text) override { CheckUtf8("a box's tool tip", text); }
  void SetTargetText(const std::string&) override {}
  void SetBusy(bool) override {}
  kestrel::exporter::TargetChoice ChooseTarget() override { return {kTarget, "", 0, std::nullopt, true}; }
  void ShowRangeDialog(kestrel::exporter::RangeDialog&) override {}
};

// The per-process installation: the demo's configuration and catalog in both
// formats, written once, and its share, rewritten from each input.
class Installation {
 public:
  static Installation& Instance() {
    static Installation installation;
    return installation;
  }

  void WriteShare(const ExportInput& in) const {
    for (std::size_t i = 0; i < in.files.size(); ++i) {
      kestrel::fuzz::WriteScratchFile(share_ / kestrel::fuzz::kShareFiles[i], in.files[i]);
    }
  }

  // The share holds the input's files, unchanged, and nothing else.
  void CheckShareUnchanged(const ExportInput& in) const {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(share_)) {
      if (!entry.is_directory()) ++files;
    }
    if (files != in.files.size()) Finding("the export left " + std::to_string(files) + " files in the share");
    for (std::size_t i = 0; i < in.files.size(); ++i) {
      if (kestrel::fuzz::ReadScratchFile(share_ / kestrel::fuzz::kShareFiles[i]) != in.files[i]) {
        Finding(std::string("the export changed the share's file ") + kestrel::fuzz::kShareFiles[i]);
      }
    }
  }

  const fs::path& config() const { return config_; }
  const fs::path& unc_root() const { return unc_root_; }
  const fs::path& home(bool jet) const { return jet ? jet_home_ : sqlite_home_; }

 private:
  Installation() {
    const fs::path& root = kestrel::fuzz::ScratchFolder::Path();
    using kestrel::forge::CatalogFormat;
    using kestrel::forge::DemoRows;
    // The catalog does not depend on the demo's record count or seed.
    const auto sqlite = kestrel::forge::WriteDemoInstallation(root / "sqlite", 0, kestrel::forge::kDemoDefaultSeed,
                                                              DemoRows::kCountOnly, CatalogFormat::kSqlite);
    const auto jet = kestrel::forge::WriteDemoInstallation(root / "jet", 0, kestrel::forge::kDemoDefaultSeed,
                                                           DemoRows::kCountOnly, CatalogFormat::kJet);
    config_ = sqlite.config;
    unc_root_ = sqlite.unc_root;
    sqlite_home_ = sqlite.home;
    jet_home_ = jet.home;
    fs::remove_all(jet.unc_root);
    share_ = unc_root_ / kestrel::forge::kDemoServer / "VALDLNK";
    fs::remove_all(share_);
    fs::create_directories(share_ / "DATA");
  }

  fs::path config_, unc_root_, sqlite_home_, jet_home_, share_;
};

void CheckReports(const ExportController& controller) {
  if (controller.cancelled()) Finding("the export was cancelled, and nothing cancels it");
  const auto& boxes = controller.boxes();
  const auto& reports = controller.reports();
  if (reports.size() != boxes.size()) {
    Finding(std::to_string(reports.size()) + " reports for " + std::to_string(boxes.size()) + " ticked tables");
  }
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const TableReport& r = reports[i];
    if (Tracing()) {
      std::fprintf(stderr, "  %s: %s, read %lld, written %lld, refused %lld, left out %lld%s%s\n", r.table.c_str(),
                   kestrel::exporter::OutcomeText(r.outcome), static_cast<long long>(r.read), static_cast<long long>(r.written),
                   static_cast<long long>(r.refused), static_cast<long long>(r.left_out), r.error.empty() ? "" : ": ",
                   r.error.c_str());
    }
    const std::string table = "the report of " + r.table;
    if (r.table != boxes[i].caption) {
      Finding("report " + std::to_string(i) + " is of " + r.table + ", not of " + boxes[i].caption);
    }
    if (r.outcome == TableReport::Outcome::kCancelled) Finding(table + " says cancelled");
    if (r.outcome != TableReport::Outcome::kComplete && r.error.empty()) {
      Finding(table + " says why it stopped with nothing");
    }
    if (r.read < 0 || r.written < 0 || r.refused < 0 || r.left_out < 0) Finding(table + " counts below zero");
    if (r.written + r.refused + r.left_out > r.read) {
      Finding(table + ": written " + std::to_string(r.written) + " + refused " + std::to_string(r.refused) +
              " + left out " + std::to_string(r.left_out) + " exceed its " + std::to_string(r.read) + " read");
    }
    CheckUtf8("a report's error", r.error);
    for (const std::string& note : r.notes) CheckUtf8("a report's note", note);
  }
}

void Run(const ExportInput& in) {
  const Installation& installation = Installation::Instance();
  installation.WriteShare(in);

  kestrel::platform::PathMapper paths(installation.unc_root(), {});
  QuietHost host;
  QuietFrontEnd front;
  kestrel::engine::EngineServices services;
  services.paths = &paths;
  services.host = &host;
  services.front_end = &front;
  kestrel::catalog::ProgramObjects objects =
      kestrel::catalog::ReadCatalogConfiguration(true, installation.config(), services);
  if (!objects.RecordEngine) {
    if (Tracing() && objects.start_error) {
      std::fprintf(stderr, "  start: %s\n", objects.start_error->description().c_str());
    }
    installation.CheckShareUnchanged(in);
    return;
  }

  kestrel::sqlite::SqliteTargets targets(false);  // in memory, as the target names it
  kestrel::exporter::ControllerOptions options;
  options.targets = &targets;
  options.pipeline = (in.options & kestrel::fuzz::kPipeline) != 0;
  if (in.options & kestrel::fuzz::kCommitEveryRow) options.batch_size = 1;
  options.defer_secondary_indexes = (in.options & kestrel::fuzz::kKeepSecondaryIndexes) == 0;
  const char* step = "Start";
  try {
    ExportController controller(*objects.RecordEngine, front, options);
    controller.Start(installation.home((in.options & kestrel::fuzz::kJetCatalog) != 0));
    step = "Select DB";
    controller.SelectDatabase();
    if (!controller.has_target()) Finding("Select DB made no target of " + std::string(kTarget));
    step = "a tick";
    for (std::size_t i = 0; i < controller.boxes().size(); ++i) controller.SetTicked(static_cast<int>(i), true);
    step = "Update";
    controller.Update();
    CheckReports(controller);
  } catch (const std::exception& e) {
    Finding(std::string("an exception escaped ") + step + ": " + TypeName(e) + ": " + e.what());
  }
  std::error_code ec;
  if (fs::exists(kTarget, ec)) Finding(std::string("the target ") + kTarget + " was written as a file");
  installation.CheckShareUnchanged(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ExportInput in = ExportInput::Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  Installation::Instance();  // its files are written, and closed, once
  const std::size_t open_before = kestrel::fuzz::OpenFileCount();
  Run(in);
  const std::size_t open_after = kestrel::fuzz::OpenFileCount();
  if (open_after > open_before) {
    Finding("the export left " + std::to_string(open_after - open_before) + " files open after its engine was gone");
  }
  return 0;
}
