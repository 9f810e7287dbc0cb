// The DuckDB peer of the scan, get, where-eval, group and sort benchmarks,
// run by tools/bench with node:
//
//   node duckdb.js --modules DIR --case scan|get|where|group|sort|sqlq
//                  --csv FILE --threads N[,N...] [--out FILE] [--queries JSON]
//
// DIR holds the node_modules in which tools/bench installed
// @duckdb/node-api.  The rows of FILE (made by our generators) are loaded
// into a table of an in-memory database, untimed; then each case's
// statements run at each thread count (SET threads), each timed around its
// run inside this process (performance.now), neither node's start-up nor
// the load counted.  Prints the harness's lines:
//
//   RESULT <measure>.<N>thr seconds=<s> work=<units> <field>=<value> ...
//
// with what DuckDB computed in the fields our side reports too, so that the
// harness compares them.  A failure prints its reason and exits 1.
'use strict';

const path = require('path');

function args(argv) {
  const out = {};
  for (let i = 2; i + 1 < argv.length; i += 2) {
    if (!argv[i].startsWith('--')) throw new Error('expected --name value pairs, got ' + argv[i]);
    out[argv[i].slice(2)] = argv[i + 1];
  }
  return out;
}

function result(measure, seconds, work, fields) {
  const f = Object.entries(fields).map(([k, v]) => `${k}=${v}`).join(' ');
  process.stdout.write(`RESULT ${measure} seconds=${seconds.toFixed(6)} work=${work} ${f}\n`);
}

// A whole number as %.0f prints it.
function whole(v) {
  return Number(v).toFixed(0);
}

function csv(file, columns) {
  const cols = columns.map(([n, t]) => `'${n}': '${t}'`).join(', ');
  return `read_csv('${file.replace(/'/g, "''")}', columns = {${cols}}, header = false, auto_detect = false)`;
}

// The data sets as our generators write them.
const ROWS100 = [['id', 'DOUBLE'], ['grp', 'DOUBLE'], ['amount', 'DOUBLE'], ['qty', 'DOUBLE'], ['name', 'VARCHAR'],
                 ['city', 'VARCHAR'], ['code', 'VARCHAR'], ['note', 'VARCHAR']];

const CASES = {
  // Every column of every row read and reduced: a full scan.
  scan: {
    load: (file) => `CREATE TABLE t AS SELECT * FROM ${csv(file, ROWS100)}`,
    run: async (q, n) => {
      const [secs, row] = await q(`SELECT count(*), sum(id), sum(grp), sum(amount), sum(qty), sum(length(name)),
                                   sum(length(city)), sum(length(code)), sum(length(note)) FROM t`);
      const rows = Number(row[0]);
      result(`scan.read.${n}thr`, secs, rows * 100, { bytes: rows * 100 });
    },
  },
  // Every row, and the rows of a WHERE keeping 1%, written out as text and
  // dropped, as a client's read would take them.
  get: {
    load: (file) => `CREATE TABLE t AS SELECT * FROM ${csv(file, ROWS100)}`,
    run: async (q, n) => {
      const [secs, row] = await q(`COPY (SELECT * FROM t) TO '/dev/null' (FORMAT csv)`);
      const [total] = (await q(`SELECT count(*) FROM t`))[1];
      result(`get.read.${n}thr`, secs, Number(total) * 100, { rows: Number(row[0]) });
      const [wsecs, wrow] = await q(`COPY (SELECT * FROM t WHERE grp < 10) TO '/dev/null' (FORMAT csv)`);
      result(`get.where.${n}thr`, wsecs, Number(total) * 100, { rows: Number(wrow[0]) });
    },
  },
  where: {
    load: (file) => `CREATE TABLE w AS SELECT * FROM ${csv(file, [['a', 'DOUBLE'], ['b', 'VARCHAR'], ['c', 'DOUBLE']])}`,
    run: async (q, n) => {
      const [total] = (await q(`SELECT count(*) FROM w`))[1];
      const [secs, row] = await q(`SELECT count(*) FROM w WHERE a > 5 AND (b = 'XYZ' OR c < 2.5)`);
      result(`where.eval.${n}thr`, secs, Number(total), { rows: Number(total), count: Number(row[0]) });
    },
  },
  group: {
    load: (file) => `CREATE TABLE g AS SELECT * FROM ${csv(file, [['k', 'DOUBLE'], ['a', 'DOUBLE'], ['b', 'DOUBLE'],
                                                                   ['c', 'DOUBLE']])}`,
    run: async (q, n, a) => {
      const [total] = (await q(`SELECT count(*) FROM g`))[1];
      const [secs, row] = await q(a.query);
      result(`group.${n}thr`, secs, Number(total), {
        groups: Number(row[0]), rows: whole(row[1]), sum_a: whole(row[2]), sum_b: whole(row[3]), sum_c: whole(row[4]),
      });
    },
  },
  // The sort benchmark's records, one line each, sorted on their first 10
  // characters and written to --out with the thread count appended
  // (FILE.<N>); vs_sort checks the file.
  sort: {
    load: (file) => `CREATE TABLE s AS SELECT r[1:10] AS k, r FROM read_csv('${file.replace(/'/g, "''")}',
                     columns = {'r': 'VARCHAR'}, header = false, auto_detect = false, delim = '\t', quote = '',
                     escape = '')`,
    run: async (q, n, a) => {
      const [total] = (await q(`SELECT count(*) FROM s`))[1];
      const out = `${a.out}.${n}`.replace(/'/g, "''");
      const [secs] = await q(`COPY (SELECT r FROM s ORDER BY k) TO '${out}' (FORMAT csv, HEADER false, QUOTE '',
                              ESCAPE '')`);
      result(`sort.${n}thr`, secs, Number(total) * 100, {});
    },
  },
  // vs_sqlq's table and queries (--queries: a JSON list of [name, query,
  // check]): each query's rows written out as text and dropped, as a
  // client would take them; the check (its row count and sum, untimed)
  // gives the fields our side reports.
  sqlq: {
    load: (file) => `CREATE TABLE t AS SELECT * FROM ${csv(file, [['id', 'DOUBLE'], ['a', 'DOUBLE'], ['b', 'VARCHAR'],
                                                                   ['x', 'DOUBLE'], ['k1', 'DOUBLE'], ['k2', 'DOUBLE'],
                                                                   ['d', 'DOUBLE'], ['c', 'DOUBLE'], ['s1', 'VARCHAR'],
                                                                   ['s2', 'VARCHAR']])}`,
    run: async (q, n, a) => {
      for (const [name, query, check] of JSON.parse(a.queries)) {
        const [secs] = await q(`COPY (${query}) TO '/dev/null' (FORMAT csv)`);
        const [, row] = await q(check);
        result(`sql.${name}.${n}thr`, secs, Number(row[0]), { rows: Number(row[0]), sum1: whole(row[1]) });
      }
    },
  },
};

async function main() {
  const a = args(process.argv);
  const what = CASES[a.case];
  if (!what || !a.csv || !a.modules || !a.threads) throw new Error('usage: --modules DIR --case CASE --csv FILE --threads N[,N]');
  const { DuckDBInstance } = require(path.join(a.modules, 'node_modules', '@duckdb', 'node-api'));
  const db = await DuckDBInstance.create(':memory:');
  const conn = await db.connect();
  // The statement timed; its first row.
  const q = async (sql) => {
    const t0 = performance.now();
    const r = await conn.runAndReadAll(sql);
    const secs = (performance.now() - t0) / 1000;
    const rows = r.getRows();
    return [secs, rows.length ? rows[0] : []];
  };
  await conn.run(what.load(a.csv));
  if (a.case === 'group' && !a.query) throw new Error('the group case needs --query');
  if (a.case === 'sqlq' && !a.queries) throw new Error('the sqlq case needs --queries');
  if (a.case === 'sort' && !a.out) throw new Error('the sort case needs --out');
  for (const n of a.threads.split(',').map(Number)) {
    if (!(n >= 1 && n <= 256)) throw new Error('bad thread count ' + n);
    await conn.run(`SET threads = ${n}`);
    await what.run(q, n, a);
  }
}

main().catch((e) => {
  process.stderr.write(`duckdb: ${e && e.message ? e.message : e}\n`);
  process.exit(1);
});
