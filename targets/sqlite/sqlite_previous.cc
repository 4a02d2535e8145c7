#include "targets/sqlite/sqlite_previous.h"

#include <sqlite3.h>

#include "export/export_table.h"

namespace kestrel::sqlite {

PreviousFile::PreviousFile(catalog::Database& database, const std::filesystem::path& file) : database_(database) {
  std::error_code ec;
  // ATTACH would create a file that is not there.
  if (!std::filesystem::is_regular_file(file, ec)) return;
  try {
    auto attach = database_.Prepare("ATTACH DATABASE ?1 AS previous");
    attach.Bind(1, file.string());
    attach.Step();
    attached_ = true;
    is_export_ = !ColumnsOf(database_, "previous", exporter::kExportTable).empty();
  } catch (const catalog::DatabaseError& e) {
    // SQLite reads the file's header when it attaches it or at the latest
    // when it reads its schema.
    if (attached_) database_.Execute("DETACH DATABASE previous");
    attached_ = false;
    if ((e.number() & 0xFF) != SQLITE_NOTADB) throw;
  }
}

PreviousFile::~PreviousFile() {
  if (!attached_) return;
  try {
    database_.Execute("DETACH DATABASE previous");
  } catch (const catalog::DatabaseError&) {
  }
}

std::vector<std::string> ColumnsOf(catalog::Database& database, const std::string& schema, const std::string& table) {
  auto s = database.Prepare("SELECT name, type FROM pragma_table_info(?1, ?2) ORDER BY cid");
  s.Bind(1, table);
  s.Bind(2, schema);
  std::vector<std::string> columns;
  while (s.Step()) columns.push_back(catalog::AsText(s.Column(0)) + " " + catalog::AsText(s.Column(1)));
  return columns;
}

}  // namespace kestrel::sqlite
