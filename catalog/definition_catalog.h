// The definition catalog MasterFileInformation.mdb in the Kestrel home folder:
// which tables can be exported, the logical files that hold each, the layout
// of every field, each table's key and key range, and the target's indexes.
// Every table has an index "PrimaryKey"; the system reads a table in that
// index's order or by a seek on it. Columns read by position keep these places
// (0-based):
//
//   LogicalMap             1 TableName, 2 LogicalIndex (key index file or null),
//                          3-6 data files 1 to 4 (null where none); by name:
//                          TableHierarchy, StartingStatus, EndingStatus,
//                          IndexFieldinDataFile
//   LogicalIndexDefinition 3 StartValue, 7 overrideStart; by name: EndValue,
//                          overrideEnd, DataType, Size, KeyFieldDescription;
//                          the key-file column is the only PrimaryKey column
//   KestrelFileDefinitions by name: TableName, FieldName, FieldType,
//                          FieldLength, StartPosition, FieldSpecifier
//   LogicalIndex           by name: TableName, IndexName, FieldName, Primary,
//                          Unique, Descending
//   LogicalRelations       opened, not read
//
// The system writes only overrideStart and overrideEnd, and only in its copy
// of the catalog in memory: the file is never written.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "catalog/database.h"

namespace kestrel::catalog {

inline constexpr const char* kCatalogFileName = "MasterFileInformation.mdb";
inline constexpr const char* kPrimaryKey = "PrimaryKey";

inline constexpr const char* kFileDefinitions = "KestrelFileDefinitions";
inline constexpr const char* kLogicalMap = "LogicalMap";
inline constexpr const char* kLogicalIndexDefinition = "LogicalIndexDefinition";
inline constexpr const char* kLogicalIndex = "LogicalIndex";
inline constexpr const char* kLogicalRelations = "LogicalRelations";

// Column positions read by place.
inline constexpr int kMapIndexFileColumn = 2;
inline constexpr int kMapFirstDataFileColumn = 3;
inline constexpr int kMapLastDataFileColumn = 6;
inline constexpr int kStartValueColumn = 3;
inline constexpr int kOverrideStartColumn = 7;

// What the system reads of each catalog table: the columns it reads by name,
// and how many columns the table needs for those it reads by place.
struct CatalogTableShape {
  std::string_view name;
  std::array<std::string_view, 8> by_name;  // empty after the last
  int places = 0;
  bool read = true;  // false: opened at the start, never read; may be missing
};

inline constexpr std::array<CatalogTableShape, 5> kCatalogTables = {{
    {kFileDefinitions, {"TableName", "FieldName", "FieldType", "FieldLength", "StartPosition", "FieldSpecifier"}, 0},
    {kLogicalMap, {"TableName", "TableHierarchy", "StartingStatus", "EndingStatus", "IndexFieldinDataFile"},
     kMapLastDataFileColumn + 1},
    {kLogicalIndexDefinition,
     {"StartValue", "overrideStart", "EndValue", "overrideEnd", "DataType", "Size", "KeyFieldDescription"},
     kOverrideStartColumn + 1},
    {kLogicalIndex, {"TableName", "IndexName", "FieldName", "Primary", "Unique", "Descending"}, 0},
    {kLogicalRelations, {}, 0, false},
}};

// The catalog's tables as this project writes them (forge, tests, the demo):
// the column places above, text keys compared without regard to letter case.
// A catalog from elsewhere needs only the places and names above.
inline constexpr const char* kCatalogSchemaSql = R"sql(
CREATE TABLE "KestrelFileDefinitions" (
  "DefinitionID" INTEGER NOT NULL, "TableName" TEXT COLLATE NOCASE, "FieldName" TEXT, "FieldType" TEXT,
  "FieldLength" INTEGER, "StartPosition" INTEGER, "FieldSpecifier" INTEGER, "Description" TEXT);
CREATE UNIQUE INDEX "KestrelFileDefinitions.PrimaryKey" ON "KestrelFileDefinitions" ("DefinitionID");
CREATE TABLE "LogicalMap" (
  "MapID" INTEGER NOT NULL, "TableName" TEXT COLLATE NOCASE, "LogicalIndex" TEXT COLLATE NOCASE,
  "DataFile1" TEXT, "DataFile2" TEXT, "DataFile3" TEXT, "DataFile4" TEXT,
  "TableHierarchy" TEXT, "StartingStatus" INTEGER, "EndingStatus" INTEGER, "IndexFieldinDataFile" TEXT);
CREATE UNIQUE INDEX "LogicalMap.PrimaryKey" ON "LogicalMap" ("MapID");
CREATE TABLE "LogicalIndexDefinition" (
  "KeyFile" TEXT COLLATE NOCASE NOT NULL, "KeyFieldDescription" TEXT, "DataType" TEXT, "StartValue" INTEGER,
  "EndValue" INTEGER, "Size" INTEGER, "overrideEnd" INTEGER, "overrideStart" INTEGER);
CREATE UNIQUE INDEX "LogicalIndexDefinition.PrimaryKey" ON "LogicalIndexDefinition" ("KeyFile" COLLATE NOCASE);
CREATE TABLE "LogicalIndex" (
  "IndexRowID" INTEGER NOT NULL, "TableName" TEXT COLLATE NOCASE, "IndexName" TEXT, "FieldName" TEXT,
  "Primary" INTEGER, "Unique" INTEGER, "Descending" INTEGER);
CREATE UNIQUE INDEX "LogicalIndex.PrimaryKey" ON "LogicalIndex" ("IndexRowID");
CREATE TABLE "LogicalRelations" (
  "RelationID" INTEGER NOT NULL, "PrimaryTable" TEXT, "PrimaryField" TEXT, "ForeignTable" TEXT, "ForeignField" TEXT);
CREATE UNIQUE INDEX "LogicalRelations.PrimaryKey" ON "LogicalRelations" ("RelationID");
)sql";

// Reads the catalog in `home` (home / MasterFileInformation.mdb) into memory
// (catalog_loader.h). Throws CatalogError.
std::unique_ptr<Database> OpenCatalog(const std::filesystem::path& home);

// Sets overrideStart and overrideEnd to 0 on every row of the key definitions.
void ClearOverrides(RecordSet& index_definitions);

}  // namespace kestrel::catalog
