#include "targets/postgres/pg_refusals.h"

#include <cstdlib>

namespace kestrel::postgres {

using exporter::LateRefusal;

namespace {

// The hidden columns and every column as text, for the refused rows.
std::string ReturnedColumns(const LoadState& load, const std::string& alias) {
  const PgTable& t = load.table;
  std::string columns = alias + QuoteName(t.order_column);
  if (load.options.keep_rejects) {
    columns += ", " + alias + QuoteName(t.key_column) + ", " + alias + QuoteName(t.record_column);
  }
  for (const std::string& c : t.pg_columns) columns += ", " + alias + QuoteName(c) + "::text";
  return columns;
}

// A refused row from the columns ReturnedColumns gives; `order` takes its place in walk order.
LateRefusal Refusal(const LoadState& load, const std::vector<std::optional<std::string>>& row, std::string reason,
                    std::int64_t& order) {
  LateRefusal r;
  std::size_t at = 0;
  order = std::strtoll(row[at++]->c_str(), nullptr, 10);
  if (load.options.keep_rejects) {
    r.key = row[at].value_or("");
    ++at;
    r.record = row[at] ? static_cast<std::int32_t>(std::strtol(row[at]->c_str(), nullptr, 10)) : 0;
    ++at;
  }
  r.values.assign(row.begin() + static_cast<std::ptrdiff_t>(at), row.end());
  r.reason = std::move(reason);
  return r;
}

// The reason the SQLite target gives for a refusal by `index`.
std::string UniqueReason(const LoadState& load, const PgIndex& index) {
  std::string reason = "UNIQUE constraint failed: ";
  for (std::size_t i = 0; i < index.index.fields.size(); ++i) {
    reason += (i ? ", " : "") + load.table.name + "." + index.index.fields[i].name;
  }
  return reason;
}

}  // namespace

void RefuseEmptyKeys(Connection& connection, const LoadState& load, OrderedRefusals& late) {
  const PgTable& t = load.table;
  const PgIndex* key = t.primary();
  if (!key) return;
  std::string where;
  for (const std::string& c : key->columns) where += (where.empty() ? "" : " OR ") + QuoteName(c) + " IS NULL";
  Rows rows = connection.Query("DELETE FROM " + QualifiedName(load.schema, t.pg_name) + " WHERE " + where + " RETURNING " +
                               ReturnedColumns(load, ""));
  const std::size_t first_value = load.options.keep_rejects ? 3 : 1;
  for (const auto& row : rows) {
    // The first key column, in the table's order, that is empty.
    std::string column;
    for (std::size_t c = 0; c < t.columns.size() && column.empty(); ++c) {
      if (row[first_value + c]) continue;
      for (const std::string& k : key->columns) {
        if (k == t.pg_columns[c]) column = t.columns[c];
      }
    }
    std::int64_t order = 0;
    LateRefusal r = Refusal(load, row, "NOT NULL constraint failed: " + t.name + "." + column, order);
    late.emplace_back(order, std::move(r));
  }
}

void RefuseRepeatedKeys(Connection& connection, const LoadState& load, OrderedRefusals& late) {
  const PgTable& t = load.table;
  std::vector<const PgIndex*> unique;
  for (const PgIndex& index : t.indexes) {
    if (index.key || index.index.IsUnique()) unique.push_back(&index);
  }
  const std::string table = QualifiedName(load.schema, t.pg_name);
  // A repeated key: the rows go again, in walk order, into a table that
  // has the indexes, and those that repeat a key are left out.
  const std::string rebuild_name = PgName(t.pg_name + "~rebuild");
  const std::string rebuild = QualifiedName(load.schema, rebuild_name);
  const std::string order = QuoteName(t.order_column);
  connection.Execute("BEGIN");
  try {
    connection.Execute("CREATE TABLE " + rebuild + " (LIKE " + table + ")");
    for (const PgIndex* index : unique) connection.Execute(IndexSql(load.schema, *index, QuoteName(rebuild_name)));
    connection.Execute("INSERT INTO " + rebuild + " SELECT * FROM " + table + " ORDER BY " + order +
                       " ON CONFLICT DO NOTHING");
    const std::string order_index = PgName(rebuild_name + "~order");
    connection.Execute("CREATE INDEX " + QuoteName(order_index) + " ON " + rebuild + " (" + order + ")");
    const std::string left_out = "NOT EXISTS (SELECT 1 FROM " + rebuild + " r WHERE r." + order + " = t." + order + ")";
    // Which index refused each row, as the SQLite target names it: of
    // those in which a row that stayed has its values, the one SQLite
    // checks first. It checks a rowid key first, then the unique indexes
    // from the newest, then any other key.
    std::vector<std::pair<std::int64_t, std::size_t>> refused_by;  // order, index
    for (std::size_t i = 0; i < unique.size(); ++i) {
      std::string same;
      for (const std::string& c : unique[i]->columns) {
        same += (same.empty() ? "" : " AND ") + std::string("r.") + QuoteName(c) + " = t." + QuoteName(c);
      }
      Rows rows = connection.Query("SELECT t." + order + " FROM " + table + " t WHERE " + left_out +
                                   " AND EXISTS (SELECT 1 FROM " + rebuild + " r WHERE " + same + ")");
      for (const auto& row : rows) refused_by.emplace_back(std::strtoll(row[0]->c_str(), nullptr, 10), i);
    }
    Rows rows = connection.Query("SELECT " + ReturnedColumns(load, "t.") + " FROM " + table + " t WHERE " + left_out +
                                 " ORDER BY t." + order);
    for (const auto& row : rows) {
      std::int64_t at = std::strtoll(row[0]->c_str(), nullptr, 10);
      std::size_t by = unique.size();
      auto checked_before = [&](std::size_t i, std::size_t other) {
        if (t.key_checked_first && (unique[i]->key || unique[other]->key)) return unique[i]->key;
        return i > other;  // the key is first in `unique`, the oldest
      };
      for (const auto& [o, i] : refused_by) {
        if (o == at && (by == unique.size() || checked_before(i, by))) by = i;
      }
      std::int64_t row_order = 0;
      const std::string reason = by < unique.size() ? UniqueReason(load, *unique[by]) : "UNIQUE constraint failed";
      LateRefusal r = Refusal(load, row, reason, row_order);
      late.emplace_back(row_order, std::move(r));
    }
    connection.Execute("DROP INDEX " + QualifiedName(load.schema, order_index));
    connection.Execute("DROP TABLE " + table);
    connection.Execute("ALTER TABLE " + rebuild + " RENAME TO " + QuoteName(t.pg_name));
    connection.Execute("COMMIT");
  } catch (...) {
    connection.RollbackQuietly();
    throw;
  }
}

}  // namespace kestrel::postgres
