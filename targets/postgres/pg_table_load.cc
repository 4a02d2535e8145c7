/*
 * Loads one table in stages: row streams copy its parts in, the rows from a given part on can be
 * deleted again, and the end turns the bare load table into its final form. All of them share one
 * load state, which holds the table, the schema, the options and the pool. The end must run last,
 * because it drops the hidden order column that the deletion selects by.
 */
#include "targets/postgres/pg_table_load.h"

#include <algorithm>

#include "targets/postgres/pg_copy_stream.h"
#include "targets/postgres/pg_index_builds.h"
#include "targets/postgres/pg_lock_waits.h"
#include "targets/postgres/pg_refusals.h"

namespace kestrel::postgres {

using exporter::LateRefusal;

namespace {

class PgTableLoad : public exporter::TableLoad {
 public:
  PgTableLoad(const PgTable& table, std::string schema, const exporter::LoadOptions& options, ConnectionPool& pool,
              bool* completed)
      : state_(table, std::move(schema), options, pool), completed_(completed) {}

  const std::vector<std::string>& columns() const override { return state_.table.columns; }
  std::unique_ptr<exporter::RowStream> OpenStream(int part) override { return OpenCopyStream(state_, part); }
  // A single comparison on the order column takes back first_part and the parts after it, whatever
  // stream wrote them.
  void DiscardParts(int first_part) override {
    AsTargetError([&] {
      PooledConnection connection = state_.pool.Take();
      NamingLockHolders(*connection, state_.schema, state_.table.pg_name, [&] {
        connection->Execute("DELETE FROM " + QualifiedName(state_.schema, state_.table.pg_name) + " WHERE " +
                            QuoteName(state_.table.order_column) +
                            " >= " + std::to_string(FirstOrderOfPart(first_part)));
      });
    });
  }
  std::vector<std::string> TakeNotes() override { return state_.TakeNotes(); }

  std::int64_t Complete(std::vector<LateRefusal>* refused,
                        const std::function<void(const std::string&)>& building) override {
    return AsTargetError([&] {
      PooledConnection connection = state_.pool.Take();
      return NamingLockHolders(*connection, state_.schema, state_.table.pg_name,
                               [&] { return End(*connection, refused, building); });
    });
  }

 private:
  std::int64_t End(Connection& connection, std::vector<LateRefusal>* refused,
                   const std::function<void(const std::string&)>& building) {
    OrderedRefusals late;
    const PgTable& t = state_.table;
    const std::string table = QualifiedName(state_.schema, t.pg_name);
    // This comes before the index build because making an index the PRIMARY KEY also sets its
    // columns NOT NULL, which PostgreSQL refuses while one of them holds a null.
    if (state_.empty_key.load()) RefuseEmptyKeys(connection, state_, late);

    // Every index, the key first as a unique index, which then becomes the key.
    std::vector<std::string> statements, names;
    for (const PgIndex& index : t.indexes) {
      if (building) building(index.index.name);
      names.push_back(index.name);
      if (!index.key) {
        statements.push_back(IndexSql(state_.schema, index, QuoteName(t.pg_name)));
        continue;
      }
      // PostgreSQL takes over an index as a primary key only when it is unique and in default sort
      // order, so the copy is built without the key flag and with its descending fields made
      // ascending.
      PgIndex unique = index;
      unique.key = false;
      for (catalog::IndexField& field : unique.index.fields) field.descending = false;
      statements.push_back(IndexSql(state_.schema, unique, QuoteName(t.pg_name)));
    }
    // The failure comes back as a value instead of being thrown, so that a repeated key can be
    // handled here while anything else is thrown on.
    if (std::exception_ptr failure = BuildIndexes(connection, state_.pool, statements)) {
      if (!IsRepeatedKey(failure)) std::rethrow_exception(failure);
      // A key is repeated: none of the indexes stays; the table is rebuilt
      // with its key and unique indexes, then the others are built again.
      std::string drop;
      // IF EXISTS, because a failed build may have left some of these indexes unmade.
      for (const std::string& name : names) drop += "DROP INDEX IF EXISTS " + QualifiedName(state_.schema, name) + ";";
      connection.Execute(drop);
      RefuseRepeatedKeys(connection, state_, late);
      std::vector<std::string> others;
      for (const PgIndex& index : t.indexes) {
        if (!index.key && !index.index.IsUnique()) others.push_back(IndexSql(state_.schema, index, QuoteName(t.pg_name)));
      }
      if (std::exception_ptr again = BuildIndexes(connection, state_.pool, others)) std::rethrow_exception(again);
    } else if (const PgIndex* key = t.primary()) {
      // Adopts the index just built, so the key costs no second build; sharing the name keeps the
      // index from being renamed.
      connection.Execute("ALTER TABLE " + table + " ADD CONSTRAINT " + QuoteName(key->name) +
                         " PRIMARY KEY USING INDEX " + QuoteName(key->name));
    }
    std::string drop = "ALTER TABLE " + table + " DROP COLUMN " + QuoteName(t.order_column);
    if (state_.options.keep_rejects) {
      drop += ", DROP COLUMN " + QuoteName(t.key_column) + ", DROP COLUMN " + QuoteName(t.record_column);
    }
    connection.Execute(drop);
    *completed_ = true;
    // Empty keys and repeated keys are collected in separate passes, so the refusals are put into
    // row order before they are handed over.
    std::sort(late.begin(), late.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (refused) {
      for (auto& [order, refusal] : late) refused->push_back(std::move(refusal));
    }
    // The count is returned even when `refused` is null and the refusals themselves are not passed
    // on.
    return static_cast<std::int64_t>(late.size());
  }

  LoadState state_;
  // Points at the target's flag for this table and is not owned, so the flag must outlive this
  // load.
  bool* completed_;
};

}  // namespace

std::unique_ptr<exporter::TableLoad> LoadTable(const PgTable& table, std::string schema,
                                               const exporter::LoadOptions& options, ConnectionPool& pool,
                                               bool* completed) {
  return std::make_unique<PgTableLoad>(table, std::move(schema), options, pool, completed);
}

}  // namespace kestrel::postgres
