// A Microsoft Access database file (Jet 3 or Jet 4), read only: its user
// tables with their columns, their indexes and their rows. libmdb (Debian's
// mdbtools) reads the header, the table definitions, the indexes and the
// values of a row, long values included; this file finds the rows itself, on
// the data pages that catalog/jet_page_layout.h lays out, and checks each
// table definition before libmdb reads it.
//
// libmdb 1.0.0 reads the two flags of a row-offset entry the other way round
// (0x4000 as deleted, 0x8000 ignored), which would bring back every deleted
// row and read moved rows out of place: hence the walk here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/database.h"

namespace kestrel::catalog {

// A file that is no Jet database or is damaged; the text says what was wrong.
class JetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when `header`, the first bytes of a file, is a Jet database's.
bool IsJetHeader(std::string_view header);

struct JetColumn {
  std::string name;
  int type = 0;  // the Jet type code (1 Yes/No, 2 Byte, 3 Integer, 4 Long, 10 Text, 12 Memo, ...)
};

struct JetIndexColumn {
  int column = 0;  // 0-based place in the table's columns
  bool descending = false;
};

struct JetIndex {
  std::string name;
  bool primary = false;
  bool unique = false;
  std::vector<JetIndexColumn> columns;
};

// A table's rows in the order of its data pages, each value as the catalog
// takes it: text and memo as UTF-8, Yes/No as 0 or 1, whole numbers as
// integers, Currency, Single and Double as reals, Date/Time as ISO-8601 text;
// other types (binary, OLE, GUID, decimal) as null.
struct JetTable {
  std::string name;
  std::vector<JetColumn> columns;
  std::vector<JetIndex> indexes;
  std::vector<std::vector<Value>> rows;
};

class JetFile {
 public:
  // Opens `path` for reading. Throws JetError.
  static std::unique_ptr<JetFile> Open(const std::filesystem::path& path);
  ~JetFile();
  JetFile(const JetFile&) = delete;
  JetFile& operator=(const JetFile&) = delete;

  // 3 or 4 (files of later Access versions count as 4).
  int jet_version() const { return jet_version_; }
  // The user tables, in the order of the file's catalog.
  std::vector<std::string> TableNames() const;
  // The user table named `name` (letter case aside); nothing when there is
  // none. Throws JetError for a damaged table.
  std::optional<JetTable> ReadTable(std::string_view name);

 private:
  struct Entry;
  struct Handle;
  explicit JetFile(std::filesystem::path path);
  void ReadCatalog();

  std::filesystem::path path_;
  std::unique_ptr<Handle> handle_;
  std::vector<Entry> entries_;
  int jet_version_ = 4;
};

}  // namespace kestrel::catalog
