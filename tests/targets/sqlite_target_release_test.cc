// A SQLite target let go between "Select DB" and "Update" (the window's):
// its lock is free while it waits, and Resume takes it back, refuses a built
// file that another run removed or changed, and says when the chosen file
// was put there or replaced meanwhile. The command line's target keeps its
// lock throughout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "catalog/database.h"
#include "catalog/definition_catalog.h"
#include "export/target_schema.h"
#include "forge/catalog_writer.h"
#include "platform/target_lock.h"
#include "support/recording_front_end.h"
#include "support/temp_dir.h"
#include "targets/target_session.h"

namespace kestrel::targets {
namespace {

namespace fs = std::filesystem;
using exporter::Target;
using exporter::TargetError;

class ReleasedTarget : public ::testing::Test {
 protected:
  ReleasedTarget() {
    forge::CatalogSpec spec;
    spec.fields = {{"T1", "K", "U", 4, 1, 0}};
    forge::WriteCatalog(dir.path() / catalog::kCatalogFileName, spec);
    auto catalog_db = catalog::Database::Open(dir.path() / catalog::kCatalogFileName);
    schema = exporter::DescribeTargetSchema(*catalog_db);
  }

  // The target of `chosen` made as the window makes it (released once
  // built, as "Select DB" leaves it), or as the command line does.
  std::unique_ptr<Target> Select(bool release_while_idle = true, bool replace = false) {
    SessionOptions options;
    options.release_while_idle = release_while_idle;
    TargetSession session(options);
    exporter::TargetChoice choice;
    choice.target = chosen.string();
    choice.replace = replace;
    std::vector<std::string> notes;
    std::unique_ptr<Target> target = session.Make(choice, schema, notes, front_end);
    EXPECT_TRUE(target) << (front_end.messages.empty() ? "" : front_end.messages[0].text);
    if (target) target->Release();
    return target;
  }

  // Who holds the chosen file's lock: "" when it is free.
  std::string Holder() const {
    std::string why;
    return platform::TargetLock::Take(chosen, why) ? std::string() : why;
  }
  std::string HeldByThisProcess() const {
    return chosen.string() + " is being written by process " + std::to_string(::getpid());
  }

  // The export rows a target wrote, once put in place.
  std::vector<std::string> ExportedTables() const {
    auto db = catalog::Database::OpenReadOnly(chosen);
    auto rows = db->Prepare("SELECT table_name FROM kestrel_export ORDER BY rowid");
    std::vector<std::string> tables;
    while (rows.Step()) tables.push_back(catalog::AsText(rows.Column(0)));
    return tables;
  }

  testing::TempDir dir;
  fs::path chosen = dir.path() / "export.db";
  fs::path partial = chosen.string() + ".partial";
  exporter::TargetSchema schema;
  testing::RecordingFrontEnd front_end;
};

TEST_F(ReleasedTarget, ItsLockIsFreeWhileItWaitsAndTakenBackForTheWrite) {
  std::unique_ptr<Target> target = Select();
  ASSERT_TRUE(target);
  EXPECT_EQ(Holder(), "");
  EXPECT_EQ(target->Resume(), "");
  EXPECT_EQ(Holder(), HeldByThisProcess());
  exporter::ExportTableRow row;
  row.table = "T1";
  row.status = "complete";
  target->InsertExportRow(row);
  target->Close();
  EXPECT_EQ(target->PutInPlace(), "");
  EXPECT_EQ(ExportedTables(), std::vector<std::string>{"T1"});
  target.reset();
  EXPECT_EQ(Holder(), "");
}

TEST_F(ReleasedTarget, TheCommandLinesTargetKeepsItsLock) {
  std::unique_ptr<Target> target = Select(false);
  ASSERT_TRUE(target);
  EXPECT_EQ(Holder(), HeldByThisProcess());
  EXPECT_EQ(target->Resume(), "");
  EXPECT_EQ(Holder(), HeldByThisProcess());
}

// What happened between Release and Resume, and what Resume makes of it.
TEST_F(ReleasedTarget, ResumeRefusesAFileBuiltThatChangedAndTellsOfAChosenFilePutThere) {
  const std::string made = "The file " + chosen.string() + " was made since Select DB";
  const std::string replaced = "The file " + chosen.string() + " was replaced since Select DB";
  const std::string gone = "The partial file " + partial.string() + " that Select DB built is gone";
  const std::string other = "The partial file " + partial.string() + " is no longer the one Select DB built";
  struct Case {
    const char* name;
    bool chosen_there;  // a file at the chosen path at "Select DB"
    std::function<void()> meanwhile;
    std::string resumed;  // Resume's answer, or
    std::string refused;  // its refusal (kSchema)
  };
  const Case cases[] = {
      {"nothing", false, [] {}, "", ""},
      {"the chosen file made", false, [&] { dir.WriteFile(chosen.filename(), "another run's"); }, made, ""},
      {"the chosen file replaced", true, [&] {
         dir.WriteFile("new.db", "another run's");
         fs::rename(dir.path() / "new.db", chosen);
       }, replaced, ""},
      {"the chosen file removed", true, [&] { fs::remove(chosen); }, "", ""},
      {"a folder made in the chosen file's place", false, [&] { fs::create_directory(chosen); }, "", ""},
      {"the partial file removed", false, [&] { fs::remove(partial); }, "", gone},
      {"the partial file copied over itself", false, [&] {
         fs::copy_file(partial, dir.path() / "copy");
         fs::rename(dir.path() / "copy", partial);
       }, "", other},
      {"the partial file written to", false, [&] {
         auto db = catalog::Database::Open(partial);
         db->Execute("CREATE TABLE another_runs (x)");
       }, "", other},
      {"both, as a nightly run leaves them", true, [&] {
         fs::rename(partial, chosen);
       }, "", replaced + ", and the partial file " + partial.string() + " that Select DB built is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(chosen);
    fs::remove(partial);
    if (c.chosen_there) dir.WriteFile(chosen.filename(), "last night's");
    std::unique_ptr<Target> target = Select(true, c.chosen_there);
    ASSERT_TRUE(target);
    c.meanwhile();
    try {
      EXPECT_EQ(target->Resume(), c.resumed);
      EXPECT_EQ(c.refused, "");
      EXPECT_EQ(Holder(), HeldByThisProcess());
    } catch (const TargetError& e) {
      EXPECT_EQ(e.kind(), TargetError::Kind::kSchema);
      EXPECT_EQ(e.what(), c.refused);
      EXPECT_EQ(Holder(), "");  // refused, it holds nothing
    }
  }
}

// Another run holds the lock: Resume says who and stays released, so that it
// can be tried again once that run is over.
TEST_F(ReleasedTarget, ResumeWhileAnotherRunHoldsTheLockCanBeTriedAgain) {
  std::unique_ptr<Target> target = Select();
  ASSERT_TRUE(target);
  std::string why;
  std::optional<platform::TargetLock> other = platform::TargetLock::Take(chosen, why);
  ASSERT_TRUE(other) << why;
  try {
    target->Resume();
    ADD_FAILURE() << "resumed under another run's lock";
  } catch (const TargetError& e) {
    EXPECT_EQ(e.kind(), TargetError::Kind::kBusy);
    EXPECT_EQ(e.what(), HeldByThisProcess());
  }
  other.reset();
  EXPECT_EQ(target->Resume(), "");
  EXPECT_EQ(Holder(), HeldByThisProcess());
}

}  // namespace
}  // namespace kestrel::targets
