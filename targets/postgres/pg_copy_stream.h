// The rows of one walk into a table's load table: COPY in text form over a
// connection of the pool, a transaction per batch. A value its column
// cannot hold widens the column first (pg_types.h), for every stream of the
// table: the widening is an ALTER between two batches, and a batch reads the
// column types as they are when its COPY starts.
//
// Each row carries its place in walk order (the walk's part in the high
// bits), so that the table's end refuses repeated keys as one walk would
// (pg_refusals.h); with the list of rejects its key and record number too.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "export/target.h"
#include "targets/postgres/pg_connection_pool.h"
#include "targets/postgres/pg_schema.h"

namespace kestrel::postgres {

// The walk order of the first row of part `part`.
inline std::int64_t FirstOrderOfPart(int part) { return static_cast<std::int64_t>(part) << 40; }

// Everything one table's load shares between its streams and its end.
struct LoadState {
  LoadState(const PgTable& table, std::string schema, const exporter::LoadOptions& options, ConnectionPool& pool);

  const PgTable& table;
  std::string schema;  // the load schema
  exporter::LoadOptions options;
  ConnectionPool& pool;
  // The key's columns, and whether a row with one of them empty was sent:
  // only then are such rows looked for.
  std::vector<std::size_t> key_columns;
  std::atomic<bool> empty_key{false};

  // The column types as they are now.
  std::vector<ColumnType> Types();
  // Widens column `c` to hold `cell`, on `connection`, which has no
  // transaction open; a note for the table's report says so.
  void Widen(Connection& connection, std::size_t c, const exporter::RowChunk& chunk, const exporter::RowCell& cell);
  // What the widenings changed, taken once.
  std::vector<std::string> TakeNotes();

 private:
  std::mutex types_mutex_;  // held only to read or write `types_`
  std::vector<ColumnType> types_;
  std::mutex widen_mutex_;  // one widening at a time; guards `notes_`
  std::vector<std::string> notes_;
};

// A stream for walk `part` of the table of `state`, on a connection taken
// from its pool (waiting while all are taken) and held until it ends.
std::unique_ptr<exporter::RowStream> OpenCopyStream(LoadState& state, int part);

}  // namespace kestrel::postgres
