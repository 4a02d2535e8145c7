// The system tables. MSysObjects is what readers open first (its definition
// on page 2) to find every other table: they read its columns Id, Name, Type,
// Flags and LvProp. Its rows:
//
//   Name                 Id             ParentId     Type  Flags
//   Databases            0x0F000001     0x0F000000   3     0
//   Tables               0x0F000002     0x0F000000   3     0
//   Relationships        0x0F000003     0x0F000000   3     0
//   each table           its first      0x0F000002   1     0x80000000 for a
//                        definition                        system table, else 0
//                        page
//
// DateCreate and DateUpdate are the file's creation date; every other column
// is NULL. The other system tables have no rows.
#include "forge/jet_system_tables.h"

namespace kestrel::forge::jet {
namespace {

constexpr std::int64_t kRootId = 0x0F000000;
constexpr std::int64_t kTablesId = kRootId + 2;
constexpr std::int64_t kContainerType = 3;
constexpr std::int64_t kTableType = 1;
constexpr std::int64_t kSystemFlags = -0x7FFFFFFF - 1;  // 0x80000000 as a Long

Column Text(const char* name, int size) { return {name, Type::kText, size}; }
Column Binary(const char* name) { return {name, Type::kBinary, 255}; }
Column Of(const char* name, Type type) { return {name, type, 0}; }

Row ObjectRow(std::int64_t id, std::int64_t parent, const std::string& name, std::int64_t type, std::int64_t flags,
              DateTime created) {
  Row row(17, Null{});
  row[0] = id;
  row[1] = parent;
  row[2] = name;
  row[3] = type;
  row[4] = created;
  row[5] = created;
  row[7] = flags;
  return row;
}

}  // namespace

std::vector<Table> SystemTables() {
  Table objects{kSystemObjects,
                {Of("Id", Type::kLong), Of("ParentId", Type::kLong), Text("Name", 255), Of("Type", Type::kInteger),
                 Of("DateCreate", Type::kDateTime), Of("DateUpdate", Type::kDateTime), Binary("Owner"),
                 Of("Flags", Type::kLong), Of("Database", Type::kMemo), Of("Connect", Type::kMemo),
                 Text("ForeignName", 255), Binary("RmtInfoShort"), Of("RmtInfoLong", Type::kOle), Of("Lv", Type::kOle),
                 Of("LvProp", Type::kOle), Of("LvModule", Type::kOle), Of("LvExtra", Type::kOle)},
                {},
                {{"Id", {{"Id"}}, true, true}, {"ParentIdName", {{"ParentId"}, {"Name"}}, false, true}},
                {}};
  Table aces{"MSysACEs",
             {Of("ACM", Type::kLong), Of("FInheritable", Type::kYesNo), Of("ObjectId", Type::kLong), Binary("SID")},
             {},
             {{"ObjectId", {{"ObjectId"}}, false, false}},
             {}};
  Table queries{"MSysQueries",
                {Of("Attribute", Type::kByte), Of("Expression", Type::kMemo), Of("Flag", Type::kInteger),
                 Of("LvExtra", Type::kOle), Of("Name1", Type::kMemo), Of("Name2", Type::kMemo),
                 Of("ObjectId", Type::kLong), Binary("Order")},
                {},
                {{"ObjectId", {{"ObjectId"}}, false, false}},
                {}};
  Table relationships{"MSysRelationships",
                      {Of("ccolumn", Type::kLong), Of("grbit", Type::kLong), Of("icolumn", Type::kLong),
                       Text("szColumn", 64), Text("szObject", 64), Text("szReferencedColumn", 64),
                       Text("szReferencedObject", 64), Text("szRelationship", 64)},
                      {},
                      {},
                      {}};
  return {objects, aces, queries, relationships};
}

std::vector<Row> SystemObjectRows(const std::vector<CatalogEntry>& tables, DateTime created) {
  std::vector<Row> rows = {ObjectRow(kRootId + 1, kRootId, "Databases", kContainerType, 0, created),
                           ObjectRow(kTablesId, kRootId, "Tables", kContainerType, 0, created),
                           ObjectRow(kRootId + 3, kRootId, "Relationships", kContainerType, 0, created)};
  for (const CatalogEntry& table : tables) {
    rows.push_back(ObjectRow(table.definition_page, kTablesId, table.name, kTableType,
                             table.system ? kSystemFlags : 0, created));
  }
  return rows;
}

}  // namespace kestrel::forge::jet
