#include "targets/sqlite/sqlite_user_objects.h"

#include <sqlite3.h>

#include <unordered_set>
#include <vector>

#include "export/export_table.h"
#include "platform/text_compare.h"
#include "targets/sqlite/sqlite_previous.h"
#include "targets/sqlite/sqlite_target.h"

namespace kestrel::sqlite {

namespace {

using catalog::QuoteIdentifier;
using NameSet = std::unordered_set<std::string, platform::NoCaseHash, platform::NoCaseEqual>;

// A row of the previous file's sqlite_schema.
struct SchemaObject {
  std::string type;   // table, index, view or trigger
  std::string name;
  std::string table;  // the table of an index or trigger; a table's own name
  std::string sql;    // as SQLite keeps it; empty for the indexes SQLite makes itself
};

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && platform::EqualNoCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

std::vector<std::string> Names(catalog::Statement& s) {
  std::vector<std::string> names;
  while (s.Step()) names.push_back(catalog::AsText(s.Column(0)));
  return names;
}

// The user's objects of the schema "previous", in the order they were made
// (see the header for what is the export's).
std::vector<SchemaObject> UserObjects(catalog::Database& db) {
  std::vector<SchemaObject> all;
  auto s = db.Prepare("SELECT type, name, tbl_name, coalesce(sql, '') FROM previous.sqlite_schema ORDER BY rowid");
  while (s.Step()) {
    all.push_back({catalog::AsText(s.Column(0)), catalog::AsText(s.Column(1)), catalog::AsText(s.Column(2)),
                   catalog::AsText(s.Column(3))});
  }
  // A virtual table's own tables, which it makes again itself.
  auto shadow = db.Prepare("SELECT name FROM pragma_table_list WHERE schema = 'previous' AND type = 'shadow'");
  const std::vector<std::string> shadow_names = Names(shadow);
  const NameSet made_by_module(shadow_names.begin(), shadow_names.end());

  NameSet exported;
  for (const SchemaObject& object : all) {
    if (object.type != "table") continue;
    exported.insert(object.name);
    if (platform::EqualNoCase(object.name, exporter::kExportTable)) break;
  }
  std::vector<SchemaObject> user;
  for (const SchemaObject& object : all) {
    // Names beginning with sqlite_ are SQLite's own: a user cannot make one.
    if (StartsWithNoCase(object.name, "sqlite_") || object.sql.empty()) continue;
    if (object.type == "table" && (exported.count(object.name) || made_by_module.count(object.name))) continue;
    if (object.type == "index" && exported.count(object.table) && StartsWithNoCase(object.name, object.table + ".")) {
      continue;
    }
    user.push_back(object);
  }
  return user;
}

// Runs `make` for `object`; what SQLite refuses of it becomes why it cannot
// be made, a failure of the files a TargetError.
template <typename Make>
std::optional<std::string> Made(const SchemaObject& object, Make&& make) {
  try {
    make();
    return std::nullopt;
  } catch (const catalog::DatabaseError& e) {
    exporter::TargetError failure = SqliteFailure(e);
    if (failure.kind() != exporter::TargetError::Kind::kSchema) throw failure;
    return "its " + object.type + " " + QuoteIdentifier(object.name) + " cannot be made in the new export: " +
           e.description();
  }
}

// The object's CREATE text as one statement: the stored text is one, and
// whatever might follow it is never run.
void Create(catalog::Database& db, const SchemaObject& object) {
  auto create = db.Prepare(object.sql);
  create.Step();
}

// The columns a row is written through (not generated, not hidden), quoted.
std::string WritableColumns(catalog::Database& db, const std::string& schema, const std::string& table) {
  auto s = db.Prepare("SELECT name FROM pragma_table_xinfo(?1, ?2) WHERE hidden = 0 ORDER BY cid");
  s.Bind(1, table);
  s.Bind(2, schema);
  std::string columns;
  for (const std::string& name : Names(s)) columns += (columns.empty() ? "" : ", ") + QuoteIdentifier(name);
  return columns;
}

void CopyRows(catalog::Database& db, const std::string& table) {
  const std::string columns = WritableColumns(db, "previous", table);
  const std::string name = QuoteIdentifier(table);
  db.Execute("INSERT INTO main." + name + " (" + columns + ") SELECT " + columns + " FROM previous." + name);
}

// The AUTOINCREMENT counters as the previous file had them: a number it gave
// out and deleted since is not given again. The export's tables have none.
void CopyCounters(catalog::Database& db) {
  auto counters = db.Prepare(
      "SELECT count(*) FROM previous.sqlite_schema p, main.sqlite_schema m "
      "WHERE p.name = 'sqlite_sequence' AND m.name = 'sqlite_sequence'");
  counters.Step();
  if (catalog::AsInteger(counters.Column(0)).value_or(0) == 0) return;
  db.Execute(
      "DELETE FROM main.sqlite_sequence; "
      "INSERT INTO main.sqlite_sequence (name, seq) SELECT name, seq FROM previous.sqlite_sequence "
      "WHERE name IN (SELECT name FROM main.sqlite_schema WHERE type = 'table')");
}

// What compiling each change of `table` gives, "" or SQLite's error: an
// insert, an update of every column, a delete. The triggers of a table are
// compiled into the statements that fire them.
std::vector<std::string> ChangesCompiled(catalog::Database& db, const std::string& table) {
  const std::string name = "main." + QuoteIdentifier(table);
  std::string assignments;
  auto columns = db.Prepare("SELECT name FROM pragma_table_xinfo(?1, 'main') WHERE hidden = 0 ORDER BY cid");
  columns.Bind(1, table);
  for (const std::string& column : Names(columns)) {
    const std::string quoted = QuoteIdentifier(column);
    assignments += (assignments.empty() ? "" : ", ") + quoted + " = " + quoted;
  }
  std::vector<std::string> compiled;
  for (const std::string& change : {"INSERT INTO " + name + " DEFAULT VALUES",
                                    "UPDATE " + name + " SET " + assignments, "DELETE FROM " + name}) {
    try {
      db.Prepare(change);
      compiled.emplace_back();
    } catch (const catalog::DatabaseError& e) {
      compiled.push_back(e.description());
    }
  }
  return compiled;
}

// A trigger whose statements refer to what the new export lacks: a change of
// its table that compiled before it was made and fails now, or fails
// otherwise (a view that only its trigger lets one change).
void CreateTrigger(catalog::Database& db, const SchemaObject& trigger) {
  const std::vector<std::string> before = ChangesCompiled(db, trigger.table);
  Create(db, trigger);
  const std::vector<std::string> after = ChangesCompiled(db, trigger.table);
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (!after[i].empty() && after[i] != before[i]) throw catalog::DatabaseError(SQLITE_ERROR, after[i]);
  }
}

std::optional<std::string> MakeAll(catalog::Database& db, const std::vector<SchemaObject>& objects) {
  const auto of = [&](const char* type) {
    std::vector<const SchemaObject*> out;
    for (const SchemaObject& object : objects) {
      if (object.type == type) out.push_back(&object);
    }
    return out;
  };
  for (const SchemaObject* table : of("table")) {
    if (auto why = Made(*table, [&] {
          Create(db, *table);
          CopyRows(db, table->name);
        })) {
      return why;
    }
  }
  CopyCounters(db);
  for (const SchemaObject* index : of("index")) {
    if (auto why = Made(*index, [&] { Create(db, *index); })) return why;
  }
  // SQLite makes a view without looking at what it reads: each compiles
  // once all are there (a view may read one made after it).
  const std::vector<const SchemaObject*> views = of("view");
  for (const SchemaObject* view : views) {
    if (auto why = Made(*view, [&] { Create(db, *view); })) return why;
  }
  for (const SchemaObject* view : views) {
    if (auto why = Made(*view, [&] { db.Prepare("SELECT * FROM main." + QuoteIdentifier(view->name)); })) return why;
  }
  for (const SchemaObject* trigger : of("trigger")) {
    if (auto why = Made(*trigger, [&] { CreateTrigger(db, *trigger); })) return why;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CarryUserObjects(catalog::Database& target, const std::filesystem::path& previous) {
  try {
    PreviousFile file(target, previous);
    if (!file.is_export()) return std::nullopt;
    const std::vector<SchemaObject> objects = UserObjects(target);
    if (objects.empty()) return std::nullopt;
    target.Begin();
    try {
      std::optional<std::string> why = MakeAll(target, objects);
      if (why) target.Rollback();
      else target.Commit();
      return why;
    } catch (...) {
      if (target.InTransaction()) target.Rollback();
      throw;
    }
  } catch (const catalog::DatabaseError& e) {
    throw SqliteFailure(e);
  }
}

}  // namespace kestrel::sqlite
