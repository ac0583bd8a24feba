// DuckDB's share of bench/floor_bench.sh, a whole process as a run is:
//
//   node duckdb_peer.mjs MODULES copy IN.csv OUT.csv   the table as text, unchanged
//   node duckdb_peer.mjs MODULES md5 IN.csv OUT.csv    name and email as their md5, with
//                                                      the prefix and length columns
//
// MODULES: the folder that npm installed @duckdb/node-api into. Every column is
// read as text; the output is written in the input's row order, on all cores.
import { createRequire } from "node:module";
import path from "node:path";

const [modules, mode, input, output] = process.argv.slice(2);
if (!modules || !["copy", "md5"].includes(mode) || !input || !output) {
  console.error("usage: duckdb_peer.mjs MODULES copy|md5 IN.csv OUT.csv");
  process.exit(2);
}
const require = createRequire(path.join(path.resolve(modules), "package.json"));
const { DuckDBInstance } = require("@duckdb/node-api");

// COPY takes its file names as literals only: each one quoted as SQL quotes
// a string, so that a name cannot change the statement.
function literal(text) {
  if (text.includes("\0")) throw new Error("a file name with a NUL byte");
  return "'" + text.replaceAll("'", "''") + "'";
}

const source = `read_csv(${literal(input)}, header = true, delim = ',', quote = '"', all_varchar = true)`;
const select = mode === "copy"
  ? `SELECT * FROM ${source}`
  : `SELECT md5(name) AS name, md5(email) AS email, city,
       left(NULLIF(email, ''), 3) AS Prefix_email, left(NULLIF(name, ''), 3) AS Prefix_name,
       length(NULLIF(email, '')) AS Length_email, length(NULLIF(name, '')) AS Length_name
     FROM ${source}`;

const instance = await DuckDBInstance.create(":memory:");
const connection = await instance.connect();
await connection.run(`COPY (${select}) TO ${literal(output)} (FORMAT csv, HEADER true, DELIMITER ',')`);
connection.closeSync();
instance.closeSync();
