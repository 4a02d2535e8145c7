// The target contract (target_contract.h) held by the SQLite file, by the
// fake with one stream at a time and by the fake with three streams.
#include "export/target_contract.h"

#include "support/fake_target.h"
#include "targets/sqlite/sqlite_target.h"

namespace kestrel::exporter::contract {
namespace {

// Brings what a target holds after a run into one form, Held, so that the same TargetContract
// tests can run on different targets. ReadSqlite queries a database file and ReadFake copies from
// the fake's own tables; both join a row's values with '|', sort the rows, and give nullopt when
// there is nothing to read. Sqlite() and Fake() bundle these readers with a maker into a Variant,
// and the suite at the end runs the tests on each Variant.
std::optional<Held> ReadSqlite(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return std::nullopt;
  auto db = catalog::Database::OpenReadOnly(file);
  Held held;
  for (const std::string table : {"CUSTOMER", "NOTES"}) {
    auto s = db->Prepare("SELECT * FROM " + catalog::QuoteIdentifier(table));
    std::vector<std::string>& rows = held.rows[table];
    while (s.Step()) {
      std::string row;
      for (int i = 0; i < s.ColumnCount(); ++i) row += (i ? "|" : "") + catalog::AsText(s.Column(i));
      rows.push_back(row);
    }
    // The SELECT has no ORDER BY, so the order is not promised; sorted, the rows compare by
    // content alone.
    std::sort(rows.begin(), rows.end());
    // The entry appears with the first index, so a table without any has no key, as in ReadFake.
    for (const auto& index : db->Indexes(table)) held.indexes[table].push_back(index.name);
  }
  auto s = db->Prepare(
      "SELECT table_name, status, message, rows_read, rows_written, rows_refused, rows_left_out, rows_not_written "
      "FROM kestrel_export ORDER BY rowid");
  while (s.Step()) {
    ExportTableRow row;
    row.table = catalog::AsText(s.Column(0));
    row.status = catalog::AsText(s.Column(1));
    row.message = catalog::AsText(s.Column(2));
    // -1 stands for a count that gives no integer, so it cannot pass for a real 0.
    row.read = catalog::AsInteger(s.Column(3)).value_or(-1);
    row.written = catalog::AsInteger(s.Column(4)).value_or(-1);
    row.refused = catalog::AsInteger(s.Column(5)).value_or(-1);
    row.left_out = catalog::AsInteger(s.Column(6)).value_or(-1);
    row.not_written = catalog::AsInteger(s.Column(7)).value_or(-1);
    held.export_rows.push_back(row);
  }
  return held;
}

std::optional<Held> ReadFake(const std::optional<testing::FakeHeld>& fake) {
  if (!fake) return std::nullopt;
  Held held;
  held.export_rows = fake->export_rows;
  for (const auto& [name, table] : fake->tables) {
    std::vector<std::string>& rows = held.rows[name];
    for (const auto& values : table.rows) {
      std::string row;
      // A value that is not set joins as empty text: "a", none, "c" gives "a||c", the same as an
      // empty string would.
      for (std::size_t i = 0; i < values.size(); ++i) row += (i ? "|" : "") + values[i].value_or("");
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    if (!table.indexes.empty()) held.indexes[name] = table.indexes;
  }
  return held;
}

// The file target.db of the run's folder, chosen as a save dialog chooses it.
TargetChoice TargetFile(const std::filesystem::path& dir) {
  TargetChoice choice;
  choice.target = (dir / "target.db").string();
  choice.replace = true;
  return choice;
}

// The file, built aside in target.db.partial.
Variant Sqlite() {
  return {"Sqlite",
          0,
          [] { return std::make_unique<sqlite::SqliteTargets>(true); },
          TargetFile,
          [](const ContractRun& run) { return ReadSqlite(run.front.choice.target); },
          [](const ContractRun& run) { return ReadSqlite(run.front.choice.target + ".partial"); },
          nullptr};
}

const testing::FakeTargets& FakeOf(const TargetMaker& maker) {
  // A maker of another type throws std::bad_cast here.
  return dynamic_cast<const testing::FakeTargets&>(maker);
}

Variant Fake(const char* name, int streams) {
  // The maker lambda holds its own copy of `streams`, as it is called after this function has
  // returned.
  return {name,
          streams,
          [streams] { return std::make_unique<testing::FakeTargets>(streams); },
          TargetFile,
          [](const ContractRun& run) { return ReadFake(FakeOf(*run.inner).in_place()); },
          [](const ContractRun& run) { return ReadFake(FakeOf(*run.inner).partial()); },
          [](const TargetMaker& maker) { return FakeOf(maker).misuse(); }};
}

// The names become part of the test names, so they must be unique and hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Targets, TargetContract,
                         ::testing::Values(Sqlite(), Fake("OneStream", 0), Fake("ThreeStreams", 3)),
                         [](const ::testing::TestParamInfo<Variant>& info) { return info.param.name; });

}  // namespace
}  // namespace kestrel::exporter::contract
