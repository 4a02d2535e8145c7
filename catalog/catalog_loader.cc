#include "catalog/catalog_loader.h"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "catalog/definition_catalog.h"
#include "catalog/jet_file.h"
#include "platform/text_compare.h"

namespace kestrel::catalog {

namespace {

// The length 16 is given because the closing NUL belongs to the signature; without it the view
// would stop at 15 characters.
constexpr std::string_view kSqliteHeader("SQLite format 3\0", 16);

// One catalog table as a file holds it, whatever its format.
struct SourceTable {
  std::string name;                        // as the file spells it
  std::vector<std::string> columns;        // in the file's order
  std::vector<IndexField> primary_key;     // the columns of its "PrimaryKey" index
  bool has_primary_key = false;
  std::vector<std::vector<Value>> rows;    // in the file's order
};

std::optional<SourceTable> FromJet(JetFile& file, std::string_view name) {
  // A table that is not in the file gives an empty result rather than an error; LoadCatalog
  // decides whether the system can do without it.
  std::optional<JetTable> table = file.ReadTable(name);
  if (!table) return std::nullopt;
  SourceTable out;
  out.name = table->name;
  for (const JetColumn& c : table->columns) out.columns.push_back(c.name);
  // The index named PrimaryKey, as Access names a table's primary key; else
  // the index marked primary under another name.
  const JetIndex* key = nullptr;
  for (const JetIndex& index : table->indexes) {
    if (platform::EqualNoCase(index.name, kPrimaryKey)) key = &index;
  }
  for (const JetIndex& index : table->indexes) {
    // Runs only to a result when no name matched, and then the first index marked primary wins.
    if (!key && index.primary) key = &index;
  }
  if (key) {
    out.has_primary_key = true;
    for (const JetIndexColumn& c : key->columns) {
      // A Jet index refers to its columns by position in the table. Copy builds its index by name,
      // so the position is resolved here.
      out.primary_key.push_back({table->columns[static_cast<std::size_t>(c.column)].name, c.descending});
    }
  }
  out.rows = std::move(table->rows);
  return out;
}

std::optional<SourceTable> FromSqlite(Database& db, std::string_view name) {
  SourceTable out;
  {
    auto find = db.Prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    find.Bind(1, std::string(name));
    if (!find.Step()) return std::nullopt;
    out.name = AsText(find.Column(0));
  }
  {
    // Generated columns too: they are read as any other, and an index may be on one.
    auto columns = db.Prepare("SELECT name FROM pragma_table_xinfo(?1) WHERE hidden IN (0, 2, 3) ORDER BY cid");
    columns.Bind(1, out.name);
    while (columns.Step()) out.columns.push_back(AsText(columns.Column(0)));
  }
  {
    auto index = db.Prepare(
        "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 AND name = ?2 COLLATE NOCASE");
    index.Bind(1, out.name);
    index.Bind(2, IndexObjectName(out.name, kPrimaryKey));
    if (index.Step()) {
      out.has_primary_key = true;
      auto keys = db.Prepare("SELECT name, desc FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno");
      keys.Bind(1, AsText(index.Column(0)));
      while (keys.Step()) {
        // An index on an expression has no column name: it orders nothing the catalog knows.
        if (IsNull(keys.Column(0))) continue;
        out.primary_key.push_back({AsText(keys.Column(0)), AsBool(keys.Column(1))});
      }
    }
  }
  // The values named column by column, in the places of out.columns.
  std::string listed;
  for (const std::string& c : out.columns) listed += (listed.empty() ? "" : ", ") + QuoteIdentifier(c);
  auto select = db.Prepare("SELECT " + listed + " FROM " + QuoteIdentifier(out.name) + " ORDER BY rowid");
  while (select.Step()) {
    std::vector<Value> row;
    row.reserve(out.columns.size());
    for (int c = 0; c < select.ColumnCount(); ++c) row.push_back(select.Column(c));
    out.rows.push_back(std::move(row));
  }
  return out;
}

// Checks `table` against what the system reads of it; the message names the
// file and what is missing.
void Check(const SourceTable& table, const CatalogTableShape& shape, const std::string& file) {
  // Every column has a name. libmdb reads a Jet name that starts with U+0000
  // as empty, and SQLite takes "" for a name: the copy is made, but an index
  // whose first column is "" reads back as no index, and the table cannot be
  // read in its key's order.
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    if (table.columns[c].empty()) {
      throw CatalogError("The table " + std::string(shape.name) + " in " + file +
                         " has a column without a name: its column " + std::to_string(c + 1));
    }
  }
  for (std::string_view column : shape.by_name) {
    if (column.empty()) break;
    bool found = false;
    for (const std::string& c : table.columns) found = found || platform::EqualNoCase(c, column);
    if (!found) {
      throw CatalogError("The table " + std::string(shape.name) + " in " + file + " has no column " +
                         std::string(column));
    }
  }
  if (static_cast<int>(table.columns.size()) < shape.places) {
    throw CatalogError("The table " + std::string(shape.name) + " in " + file + " has " +
                       std::to_string(table.columns.size()) + " columns, fewer than the " +
                       std::to_string(shape.places) + " that the system reads by their places");
  }
  if (shape.read && !table.has_primary_key) {
    throw CatalogError("The table " + std::string(shape.name) + " in " + file + " has no index " + kPrimaryKey);
  }
  if (shape.read && table.primary_key.empty()) {
    throw CatalogError("The index " + std::string(kPrimaryKey) + " of the table " + std::string(shape.name) + " in " +
                       file + " names none of its columns");
  }
  // Column names, as the catalog's engine compares them, are each a table's own.
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    for (std::size_t d = 0; d < c; ++d) {
      if (platform::EqualNoCase(table.columns[c], table.columns[d])) {
        throw CatalogError("The table " + std::string(shape.name) + " in " + file + " has two columns named " +
                           table.columns[c]);
      }
    }
  }
}

// The table in memory: the file's columns, every one compared without
// regard to case, its PrimaryKey index, its rows.
void Copy(const SourceTable& table, const CatalogTableShape& shape, Database& memory) {
  const std::string name(shape.name);
  std::string create = "CREATE TABLE " + QuoteIdentifier(name) + " (";
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    if (c) create += ", ";
    // No type is declared, so the column has no affinity and SQLite stores each value as it is
    // bound: the text "007" stays text and does not become 7.
    create += QuoteIdentifier(table.columns[c]) + " COLLATE NOCASE";
  }
  memory.Execute(create + ")");
  if (table.has_primary_key && !table.primary_key.empty()) {
    // The index is not unique, so rows that share a key are loaded too instead of ending the load.
    std::string index = "CREATE INDEX " + QuoteIdentifier(IndexObjectName(name, kPrimaryKey)) + " ON " +
                        QuoteIdentifier(name) + " (";
    for (std::size_t k = 0; k < table.primary_key.size(); ++k) {
      if (k) index += ", ";
      // The collation is the same as the column's; with another one, SQLite could not use the
      // index for comparisons that ignore case.
      index += QuoteIdentifier(table.primary_key[k].name) + " COLLATE NOCASE" +
               (table.primary_key[k].descending ? " DESC" : "");
    }
    memory.Execute(index + ")");
  }
  std::string insert = "INSERT INTO " + QuoteIdentifier(name) + " VALUES (";
  for (std::size_t c = 0; c < table.columns.size(); ++c) insert += c ? ", ?" : "?";
  auto statement = memory.Prepare(insert + ")");
  for (const auto& row : table.rows) {
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      // Parameters count from 1, columns from 0. A row shorter than the column list gets an empty
      // Value for each missing place.
      statement.Bind(static_cast<int>(c) + 1, c < row.size() ? row[c] : Value{});
    }
    statement.Step();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // row depends on this call.
    statement.Reset();
  }
}

}  // namespace

CatalogFormat DetectCatalogFormat(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) throw CatalogError("There is no catalog " + file.string());
  if (!std::filesystem::is_regular_file(file, ec)) throw CatalogError(file.string() + " is not a file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CatalogError(file.string() + " cannot be read");
  std::string header(64, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  // A file under 64 bytes ends the read early. Cutting the header to what arrived keeps the zero
  // padding from being taken for file content.
  header.resize(static_cast<std::size_t>(in.gcount()));
  if (IsJetHeader(header)) return CatalogFormat::kJet;
  if (header.substr(0, kSqliteHeader.size()) == kSqliteHeader) return CatalogFormat::kSqlite;
  throw CatalogError(file.string() + " is neither an Access (Jet) database nor a SQLite database");
}

std::unique_ptr<Database> LoadCatalog(const std::filesystem::path& file) {
  const std::string shown = file.string();
  const CatalogFormat format = DetectCatalogFormat(file);
  // After the try block exactly one of these is set, and the loop below picks its reader by
  // testing `jet`.
  std::unique_ptr<JetFile> jet;
  std::unique_ptr<Database> sqlite;
  try {
    if (format == CatalogFormat::kJet) {
      jet = JetFile::Open(file);
    } else {
      // Changes still in a write-ahead log are not in the file, and reading
      // them would mean writing beside it.
      std::error_code ec;
      const std::filesystem::path wal = file.string() + "-wal";
      // The read-only open is immutable, so SQLite would ignore the log and return the older
      // content without an error. An empty log holds no changes and passes.
      if (std::filesystem::exists(wal, ec) && std::filesystem::file_size(wal, ec) > 0) {
        throw CatalogError(shown + " has changes in its write-ahead log " + wal.string() +
                           " that are not in the file yet: open it once with sqlite3 to write them into it");
      }
      sqlite = Database::OpenReadOnly(file);
    }
  } catch (const JetError& e) {
    throw CatalogError(e.what());
  } catch (const DatabaseError& e) {
    throw CatalogError(shown + " cannot be opened: " + e.description());
  }

  auto memory = Database::CreateInMemory();
  // One transaction covers all tables, which spares a commit for each inserted row. If anything
  // throws before the end, `memory` is destroyed and the caller gets no half-filled catalog.
  memory->Begin();
  for (const CatalogTableShape& shape : kCatalogTables) {
    std::optional<SourceTable> table;
    try {
      table = jet ? FromJet(*jet, shape.name) : FromSqlite(*sqlite, shape.name);
    } catch (const JetError& e) {
      throw CatalogError(e.what());
    } catch (const DatabaseError& e) {
      throw CatalogError("The table " + std::string(shape.name) + " in " + shown + " cannot be read: " +
                         e.description());
    }
    if (!table) {
      if (shape.read) throw CatalogError(shown + " has no table " + std::string(shape.name));
      table.emplace();  // a table that is never read stands in empty
      table->columns = {"ID"};
    }
    Check(*table, shape, shown);
    try {
      Copy(*table, shape, *memory);
    } catch (const DatabaseError& e) {
      throw CatalogError("The table " + std::string(shape.name) + " in " + shown + " cannot be read: " + e.description());
    }
  }
  memory->Commit();
  return memory;
}

}  // namespace kestrel::catalog
