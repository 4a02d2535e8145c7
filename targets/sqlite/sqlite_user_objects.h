// What a user added to the previous export, carried into the export that
// takes its place: their own tables with their rows, and their indexes,
// views and triggers.
//
// Which objects of the previous file are the export's, whatever the catalog
// says tonight:
//   - kestrel_export and every table made before it. The export makes its
//     tables and then kestrel_export in one transaction, and sqlite_schema
//     numbers a file's objects in the order they were made (VACUUM keeps
//     that order), so a table made after kestrel_export is the user's. A table that the
//     catalog has dropped since is the export's and is not carried; a table
//     of the user's that the catalog now makes too is theirs, and clashes.
//   - on those tables, the keys SQLite made for them (sqlite_autoindex_...)
//     and every index named "TABLE.NAME", the form of the catalog's indexes,
//     even one the catalog no longer has. An index named otherwise is the
//     user's.
// Every view and trigger is the user's. A virtual table's own tables come
// with it. SQLite's own tables are not carried (statistics), but for the
// counters of AUTOINCREMENT tables.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "catalog/database.h"

namespace kestrel::sqlite {

// Makes the user's objects of the export `previous` in `target` (the new
// export, complete), in one transaction: the tables, each with its rows, then
// the indexes, the views and the triggers, last so that none fires on the
// copy. A view must compile, and a trigger must leave every change of its
// table compiling as before. Nothing when `previous` is no export. Returns
// the first object that cannot be made and why (`its view "V" cannot be made
// in the new export: no such column: X`), `target` then as it was. Throws
// TargetError when a file fails (input/output, busy).
std::optional<std::string> CarryUserObjects(catalog::Database& target, const std::filesystem::path& previous);

}  // namespace kestrel::sqlite
