// The file that a target built aside is to replace, read through the
// target's own connection: attached as the schema "previous" while a
// PreviousFile lives. It is read and never written.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/database.h"

namespace kestrel::sqlite {

class PreviousFile {
 public:
  // Attaches `file` to `database` when it is a SQLite database; a file that
  // is none, or no file, is not attached. Throws catalog::DatabaseError when
  // the database cannot be read.
  PreviousFile(catalog::Database& database, const std::filesystem::path& file);
  ~PreviousFile();
  PreviousFile(const PreviousFile&) = delete;
  PreviousFile& operator=(const PreviousFile&) = delete;

  // An export, as a run leaves it: a SQLite database with kestrel_export.
  bool is_export() const { return is_export_; }

 private:
  catalog::Database& database_;
  bool attached_ = false;
  bool is_export_ = false;
};

// The columns of `table` in the schema `schema` of `database`, as "name type" in order.
std::vector<std::string> ColumnsOf(catalog::Database& database, const std::string& schema, const std::string& table);

}  // namespace kestrel::sqlite
