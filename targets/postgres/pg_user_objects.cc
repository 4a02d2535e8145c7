/*
 * Reads from PostgreSQL's catalogs what hangs on a set of tables, keeps it as plain values, and
 * later turns those values back into SQL. Take must run while the old tables still stand,
 * DropViews before they are dropped, and GiveBack once the new ones bear their names, all in one
 * transaction. kReadingViews fixes the order of views_, which DropViews walks backwards and
 * GiveBack forwards. Tables and views share one path for owner, comments and privileges: TakeDress
 * reads them, and DressSql compares them with the relation as it is now and writes the statements.
 */
#include "targets/postgres/pg_user_objects.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "targets/postgres/pg_lock_waits.h"
#include "targets/postgres/pg_made_tables.h"

namespace kestrel::postgres {

namespace {

// The views and materialized views that read the relations $1 (oid[]),
// directly or through one another, each once, after every one it reads: a
// view's place is the longest chain of views from a table to it.
constexpr const char* kReadingViews = R"(
WITH RECURSIVE reading(oid, depth) AS (
  SELECT r.ev_class, 1 FROM pg_depend d JOIN pg_rewrite r ON r.oid = d.objid JOIN pg_class v ON v.oid = r.ev_class
  WHERE d.classid = 'pg_rewrite'::regclass AND d.refclassid = 'pg_class'::regclass AND d.refobjid = ANY($1::oid[])
    AND r.ev_class <> d.refobjid AND v.relkind IN ('v', 'm')
  UNION
  SELECT r.ev_class, reading.depth + 1 FROM reading JOIN pg_depend d ON d.refobjid = reading.oid
  JOIN pg_rewrite r ON r.oid = d.objid JOIN pg_class v ON v.oid = r.ev_class
  WHERE d.classid = 'pg_rewrite'::regclass AND d.refclassid = 'pg_class'::regclass AND r.ev_class <> d.refobjid
    AND v.relkind IN ('v', 'm') AND reading.depth < 100
), deepest AS (SELECT oid, max(depth) AS depth FROM reading GROUP BY oid)
SELECT c.oid::text, c.relkind::text, n.nspname, c.relname, pg_get_viewdef(c.oid), coalesce(t.spcname, ''),
       c.relispopulated::text
FROM deepest JOIN pg_class c ON c.oid = deepest.oid JOIN pg_namespace n ON n.oid = c.relnamespace
LEFT JOIN pg_tablespace t ON t.oid = c.reltablespace
ORDER BY deepest.depth, c.oid)";

// The privileges of relation $1 (oid), its own (a NULL ACL is its owner's
// default) and then its columns', each in a fixed order.
constexpr const char* kPrivileges = R"(
SELECT '', CASE WHEN e.grantee = 0 THEN NULL ELSE pg_get_userbyid(e.grantee) END, e.privilege_type,
       e.is_grantable::text
FROM pg_class c, aclexplode(coalesce(c.relacl, acldefault('r', c.relowner))) e WHERE c.oid = $1::oid
UNION ALL
SELECT a.attname, CASE WHEN e.grantee = 0 THEN NULL ELSE pg_get_userbyid(e.grantee) END, e.privilege_type,
       e.is_grantable::text
FROM pg_attribute a, aclexplode(a.attacl) e WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped
ORDER BY 1, 2, 3)";

std::string ViewKind(bool materialized) { return materialized ? "MATERIALIZED VIEW" : "VIEW"; }

std::string Shown(const std::string& schema, const std::string& name) { return schema + "." + name; }

// "the view S.V" or "the materialized view S.V", as messages name it.
std::string Named(const DependentView& view) {
  return std::string(view.materialized ? "the materialized view " : "the view ") + Shown(view.schema, view.name);
}

// `relation` is parsed as SQL would parse it, so it must come quoted; a name that is not there
// makes the cast fail. DressSql looks the oid up afresh because the one Take saw belongs to a
// dropped relation.
std::string OidOf(Connection& connection, const std::string& relation) {
  return connection.Query("SELECT $1::regclass::oid::text", {relation}).at(0).at(0).value_or("");
}

// The query's ORDER BY gives relations with equal privileges equal lists, which DressSql relies on
// when it compares them with ==. The empty column name sorts first, so the relation's own come
// before its columns'.
std::vector<Privilege> Privileges(Connection& connection, const std::string& oid) {
  std::vector<Privilege> out;
  for (auto& row : connection.Query(kPrivileges, {oid})) {
    out.push_back({row[0].value_or(""), row[1], row[2].value_or(""), row[3] == std::optional<std::string>("true")});
  }
  return out;
}

Dress TakeDress(Connection& connection, const std::string& oid) {
  Dress dress;
  Rows head = connection.Query(
      "SELECT pg_get_userbyid(relowner), obj_description(oid, 'pg_class') FROM pg_class WHERE oid = $1::oid", {oid});
  dress.owner = head.at(0).at(0).value_or("");
  dress.comment = head[0][1];
  for (auto& row : connection.Query(
           "SELECT a.attname, d.description FROM pg_description d JOIN pg_attribute a ON a.attrelid = d.objoid AND "
           "a.attnum = d.objsubid WHERE d.classoid = 'pg_class'::regclass AND d.objoid = $1::oid AND d.objsubid > 0 "
           "AND NOT a.attisdropped ORDER BY a.attnum",
           {oid})) {
    dress.column_comments.emplace_back(row[0].value_or(""), row[1].value_or(""));
  }
  dress.privileges = Privileges(connection, oid);
  return dress;
}

// A privilege as GRANT names it: the server's own word, capitals only.
const std::string& Checked(const std::string& privilege) {
  // The word goes into the GRANT unquoted, as a keyword must, so SELECT passes while an empty word
  // or one with a space or a digit throws.
  if (privilege.empty() ||
      !std::all_of(privilege.begin(), privilege.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    throw PgError::SchemaCheck("the server names a privilege " + privilege + " that this program does not know");
  }
  return privilege;
}

std::string Grantee(const Privilege& p) { return p.role ? QuoteName(*p.role) : "PUBLIC"; }

// The statements that give `relation` (of `kind`: TABLE, VIEW, ...) the
// comments and privileges of `dress`, as it is now (its owner given
// already): its own privileges set as they were, those of the columns it
// still has granted.
std::string DressSql(Connection& connection, const std::string& kind, const std::string& relation, const Dress& dress) {
  const std::string oid = OidOf(connection, relation);
  std::set<std::string> columns;
  for (auto& row : connection.Query(
           "SELECT attname FROM pg_attribute WHERE attrelid = $1::oid AND attnum > 0 AND NOT attisdropped", {oid})) {
    columns.insert(row[0].value_or(""));
  }
  std::string sql;
  if (dress.comment) sql += "COMMENT ON " + kind + " " + relation + " IS " + QuoteText(*dress.comment) + ";\n";
  for (const auto& [column, comment] : dress.column_comments) {
    // A comment on a column the new table lacks would fail the whole step, so it is passed over.
    if (!columns.count(column)) continue;
    sql += "COMMENT ON COLUMN " + relation + "." + QuoteName(column) + " IS " + QuoteText(comment) + ";\n";
  }
  auto own = [](std::vector<Privilege> privileges) {
    privileges.erase(
        std::remove_if(privileges.begin(), privileges.end(), [](const Privilege& p) { return !p.column.empty(); }),
        privileges.end());
    return privileges;
  };
  const std::vector<Privilege> wanted = own(dress.privileges), now = own(Privileges(connection, oid));
  // Say the old table had its owner's default and SELECT for reader, and the new one has the
  // owner's default alone: the lists differ, so each present holder, the owner too, loses
  // everything and `wanted` is granted from nothing. That also takes away what default privileges
  // gave the new table.
  if (wanted != now) {
    std::set<std::string> holders;
    for (const Privilege& p : now) holders.insert(Grantee(p));
    for (const std::string& holder : holders) sql += "REVOKE ALL ON TABLE " + relation + " FROM " + holder + ";\n";
  }
  for (const Privilege& p : dress.privileges) {
    // Column privileges are granted even when the relation's own match, for they were left out of
    // the comparison. They come after the REVOKEs, since REVOKE ALL on a table takes its columns'
    // privileges too.
    if (wanted == now && p.column.empty()) continue;
    if (!p.column.empty() && !columns.count(p.column)) continue;
    // SELECT on column a for role r with the grant option becomes GRANT SELECT (a) ON TABLE s.t TO
    // r WITH GRANT OPTION, names quoted. ON TABLE serves for views as well.
    sql += "GRANT " + Checked(p.privilege) + (p.column.empty() ? "" : " (" + QuoteName(p.column) + ")") + " ON TABLE " +
           relation + " TO " + Grantee(p) + (p.grantable ? " WITH GRANT OPTION" : "") + ";\n";
  }
  return sql;
}

// CREATE [MATERIALIZED] VIEW of `view`, empty when materialized.
std::string CreateViewSql(const DependentView& view) {
  std::string sql = "CREATE " + ViewKind(view.materialized) + " " + QualifiedName(view.schema, view.name);
  if (!view.options.empty()) {
    std::string options;
    for (const auto& [name, value] : view.options) {
      options += (options.empty() ? "" : ", ") + QuoteName(name) + " = " + QuoteText(value);
    }
    sql += " WITH (" + options + ")";
  }
  if (!view.tablespace.empty()) sql += " TABLESPACE " + QuoteName(view.tablespace);
  sql += " AS " + view.definition;
  // Left empty so that the query runs once, in GiveBack's REFRESH, and a view that held no rows
  // stays unpopulated.
  if (view.materialized) sql += " WITH NO DATA";
  return sql;
}

}  // namespace

UserObjects UserObjects::Take(Connection& connection, const std::string& schema,
                              const std::vector<std::string>& tables) {
  UserObjects objects;
  objects.schema_ = schema;
  std::vector<std::string> oids;
  for (auto& [name, oid] : TablesNamed(connection, schema, tables)) {
    objects.tables_.emplace_back(name, TakeDress(connection, oid));
    oids.push_back(oid);
  }
  if (oids.empty()) return objects;
  for (auto& row : connection.Query(kReadingViews, {TextArray(oids)})) {
    const std::string oid = row[0].value_or("");
    DependentView& view = objects.views_.emplace_back();
    view.materialized = row[1] == std::optional<std::string>("m");
    view.schema = row[2].value_or("");
    view.name = row[3].value_or("");
    view.definition = row[4].value_or("");
    // pg_get_viewdef ends its text with a semicolon, which would cut off the WITH NO DATA that
    // CreateViewSql appends. The cast is there because isspace is undefined for a negative char.
    while (!view.definition.empty() &&
           (view.definition.back() == ';' || std::isspace(static_cast<unsigned char>(view.definition.back())))) {
      view.definition.pop_back();
    }
    view.tablespace = row[5].value_or("");
    view.populated = row[6] == std::optional<std::string>("true");
    for (auto& option : connection.Query(
             "SELECT option_name, option_value FROM pg_class, pg_options_to_table(reloptions) WHERE oid = $1::oid",
             {oid})) {
      view.options.emplace_back(option[0].value_or(""), option[1].value_or(""));
    }
    // _RETURN is the rule that holds the view's own SELECT, and CREATE VIEW makes it, so it is
    // left out here. A rule's semicolon is trimmed since GiveBack adds one to each statement.
    for (auto& statement : connection.Query(
             "SELECT pg_get_indexdef(indexrelid) FROM pg_index WHERE indrelid = $1::oid "
             "UNION ALL SELECT * FROM (SELECT pg_get_triggerdef(oid) FROM pg_trigger WHERE tgrelid = $1::oid "
             "AND NOT tgisinternal ORDER BY oid) t "
             "UNION ALL SELECT * FROM (SELECT rtrim(pg_get_ruledef(oid), ';') FROM pg_rewrite WHERE ev_class = $1::oid "
             "AND rulename <> '_RETURN' ORDER BY oid) r",
             {oid})) {
      view.after.push_back(statement[0].value_or(""));
    }
    view.dress = TakeDress(connection, oid);
  }
  return objects;
}

void UserObjects::DropViews(Connection& connection) const {
  // If b reads a, views_ holds a then b, and b goes first. Without CASCADE, PostgreSQL refuses to
  // drop a view that something else still depends on, rather than taking that along.
  for (auto view = views_.rbegin(); view != views_.rend(); ++view) {
    RunStep(connection, "DROP " + ViewKind(view->materialized) + " " + QualifiedName(view->schema, view->name),
            Named(*view) +
                ", which reads a table the export replaces, could not be dropped to be made again on the new tables",
            view->schema, view->name);
  }
}

void UserObjects::GiveBack(Connection& connection) const {
  // Tables come first: a view's refresh runs as the view's owner, who may need the grants given
  // here to read them.
  for (const auto& [name, dress] : tables_) {
    const std::string table = QualifiedName(schema_, name);
    const std::string what = "the table " + Shown(schema_, name) +
                             " could not be given the owner, grants and comments of the one it replaces";
    Rows owner = connection.Query("SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = $1::regclass", {table});
    // The owner is settled before DressSql reads the present privileges, because the default ACL
    // names the owner: under another owner the lists would differ for that alone.
    if (owner.at(0).at(0) != std::optional<std::string>(dress.owner)) {
      RunStep(connection, "ALTER TABLE " + table + " OWNER TO " + QuoteName(dress.owner), what, schema_, name);
    }
    RunStep(connection, DressSql(connection, "TABLE", table, dress), what, schema_, name);
  }
  for (const DependentView& view : views_) {
    const std::string relation = QualifiedName(view.schema, view.name);
    const std::string what =
        Named(view) + ", which reads a table the export replaces, cannot be made again on the new tables";
    // Made by its owner, as it was: its privileges then and a refresh are its owner's.
    std::string sql = "SET LOCAL ROLE " + QuoteName(view.dress.owner) + ";\n" + CreateViewSql(view) + ";\n";
    // The role set above outlasts this step: SET LOCAL holds to the transaction's end, so
    // DressSql's statements and the refresh run as the owner too, until RESET ROLE.
    for (const std::string& statement : view.after) sql += statement + ";\n";
    RunStep(connection, sql, what, view.schema, view.name);
    sql = DressSql(connection, ViewKind(view.materialized), relation, view.dress);
    // Refreshed within the loop, since a materialized view later in views_ may read this one, and
    // PostgreSQL refuses to read one that is not populated.
    if (view.materialized && view.populated) sql += "REFRESH MATERIALIZED VIEW " + relation + ";\n";
    RunStep(connection, sql + "RESET ROLE", what, view.schema, view.name);
  }
}

}  // namespace kestrel::postgres
