// Prints what the npm package mdb-reader reads from an Access file, one JSON
// array a line, every value as a string or null:
//   ["created", DATE]            the creation date on page 0
//   ["password", TEXT or null]   the database password
//   ["tables", NAME...]          the user tables
//   ["system", NAME...]          the system tables
//   ["table", NAME, COLUMN...]   then, per table (system tables too):
//   ["types", TYPE...]           mdb-reader's column types
//   ["row", VALUE...]            one line per row
// Values: booleans "true"/"false", numbers as JavaScript writes them, dates as
// ISO 8601 in UTC, binary data in lower-case hex, text as it is.
//
// usage: node mdb_reader_rows.mjs NPM_PREFIX FILE
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [prefix, file] = process.argv.slice(2);
const packageDir = join(prefix, "node_modules", "mdb-reader");
const manifest = JSON.parse(readFileSync(join(packageDir, "package.json"), "utf8"));
const { default: MDBReader } = await import(pathToFileURL(join(packageDir, manifest.exports["."].node)).href);

const text = (value) => {
  if (value === null || value === undefined) return null;
  if (value instanceof Date) return value.toISOString();
  if (Buffer.isBuffer(value)) return value.toString("hex");
  return String(value);
};
const print = (line) => process.stdout.write(JSON.stringify(line) + "\n");

const reader = new MDBReader(readFileSync(file));
const tables = reader.getTableNames();
const system = reader.getTableNames({ normalTables: false, systemTables: true });
print(["created", text(reader.getCreationDate())]);
print(["password", reader.getPassword()]);
print(["tables", ...tables]);
print(["system", ...system]);
for (const name of [...tables, ...system]) {
  const table = reader.getTable(name);
  const columns = table.getColumns();
  print(["table", name, ...columns.map((c) => c.name)]);
  print(["types", ...columns.map((c) => c.type)]);
  for (const row of table.getData()) print(["row", ...columns.map((c) => text(row[c.name]))]);
}
