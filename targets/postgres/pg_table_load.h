// The load of one table of the load schema (made anew for it, with no index
// and no NOT NULL: pg_schema.h): its row streams (pg_copy_stream.h), the
// rows of parts that one walk would not have reached taken back, and its
// end: the rows refused as the SQLite target refuses them (pg_refusals.h),
// its indexes built (pg_index_builds.h) with the key as its PRIMARY KEY, and
// its hidden columns dropped.
//
// Where no index has a repeated key, the end costs nothing more than
// building the indexes; otherwise the table is rebuilt without the rows that
// repeat a key, and its other indexes built again.
#pragma once

#include <memory>
#include <string>

#include "export/target.h"
#include "targets/postgres/pg_connection_pool.h"
#include "targets/postgres/pg_schema.h"

namespace kestrel::postgres {

// The load of `table` in `schema` (the load schema), on connections of
// `pool`; `*completed` turns true when its end has come.
std::unique_ptr<exporter::TableLoad> LoadTable(const PgTable& table, std::string schema,
                                               const exporter::LoadOptions& options, ConnectionPool& pool,
                                               bool* completed);

}  // namespace kestrel::postgres
