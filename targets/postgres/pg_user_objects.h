// What users built on the tables a swap replaces, kept through it.
//
// The swap drops each table of SCHEMA that it replaces and moves the load's
// table in under its name: a new table, with a new oid. A view refers to a
// table by its oid, so PostgreSQL refuses to drop a table a view reads (and
// a swap by renames would leave the view on yesterday's table). So, in the
// swap's transaction, before anything is dropped, this takes down:
//
//   - of each table replaced: its owner, grants (its own and its columns'),
//     comment and column comments;
//   - every view and materialized view that reads one, directly or through
//     other views, in any schema: its definition (every name in it
//     qualified), options, owner, grants, comments, and a materialized
//     view's tablespace and indexes, a view's triggers and rules;
//
// then drops those views (each before those it reads), and once the new
// tables are in place gives them what the old ones had, and makes each view
// again (each after those it reads), as its owner, with what it had; a
// materialized view that held rows is refreshed, so it holds the new rows.
//
// Why not keep each table and replace its rows in place (TRUNCATE, then
// INSERT ... SELECT from the load's table)? For a 5,000,000-row table that
// writes every row a second time, through yesterday's live indexes, while
// the swap holds the table alone: readers would wait minutes where they now
// wait for a rename. The kept
// table would also keep yesterday's key, indexes and column types, which
// the catalog or a widened column may have changed since (and a column's
// type cannot change under a view), and a foreign key to it would refuse
// the TRUNCATE. Making a view again costs its definition; a materialized
// view, its query, which refreshing it costs anyway.
//
// A view that cannot be made on the new tables (it reads a column they no
// longer have), or an object other than a view that depends on a table
// (a foreign key, a function's body), fails the swap, named; it is rolled
// back and the previous tables stay. Indexes, triggers, policies and rules
// a user adds to a replaced table itself go with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "targets/postgres/pg_connection.h"

namespace kestrel::postgres {

// One privilege of an ACL entry: on the relation, or on one of its columns.
struct Privilege {
  std::string column;               // empty: the relation's own
  std::optional<std::string> role;  // nullopt: PUBLIC
  std::string privilege;            // SELECT, INSERT, ...
  bool grantable = false;

  bool operator==(const Privilege&) const = default;
};

// What a relation carries apart from its rows and definition.
struct Dress {
  std::string owner;
  std::optional<std::string> comment;
  std::vector<std::pair<std::string, std::string>> column_comments;  // column, comment
  std::vector<Privilege> privileges;                                 // its own, then its columns'
};

// A view or materialized view that reads a replaced table.
struct DependentView {
  bool materialized = false;
  std::string schema, name;
  std::string definition;  // its SELECT, every name qualified
  std::vector<std::pair<std::string, std::string>> options;  // WITH (name = value)
  std::string tablespace;                                    // a materialized view's, "" for the default
  bool populated = true;                                     // a materialized view holds rows
  std::vector<std::string> after;  // its indexes, triggers and rules, as statements
  Dress dress;
};

class UserObjects {
 public:
  // Takes down what is built on the tables of `schema` named in `tables`
  // (as PostgreSQL names them) that are there. `connection` is in the
  // swap's transaction, with search_path empty (so that a definition names
  // every object with its schema) and the tables locked.
  static UserObjects Take(Connection& connection, const std::string& schema, const std::vector<std::string>& tables);

  // Drops the views, each before those it reads.
  void DropViews(Connection& connection) const;
  // Once the new tables are in place: gives them their dress, and makes the
  // views again. Throws PgError naming what could not be kept.
  void GiveBack(Connection& connection) const;

  const std::vector<DependentView>& views() const { return views_; }

 private:
  std::string schema_;
  std::vector<std::pair<std::string, Dress>> tables_;  // by name in the schema
  std::vector<DependentView> views_;                   // each after those it reads
};

}  // namespace kestrel::postgres
