// The DuckDB peer of the scan, get, where-eval, group, sort, sql-* and sql
// benchmarks, run by tools/bench with node:
//
//   node duckdb.js --modules DIR --case scan|get|where|group|sort|sqlq|pgbjoin|dss
//                  --csv FILE --threads N[,N...] [--out FILE] [--queries JSON]
//
// The case dss (the sql benchmark) reads a directory of CSVs instead, with
// --csv DIR --schema JSON --sqldir DIR --queries q01,q02 --repeat N
// --results DIR [--serve 1]; see its comment below.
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

// A number as C's "%.17g" prints it: 17 significant digits, rounded half
// to even as the C library does (JavaScript's own toPrecision rounds a tie
// up), trailing zeros dropped, whole numbers without a point.
function g17(v) {
  if (!Number.isFinite(v)) return Number.isNaN(v) ? 'nan' : (v < 0 ? '-inf' : 'inf');
  if (v === 0) return Object.is(v, -0) ? '-0' : '0';
  // 100 correctly rounded digits: enough to tell a tie from the rest.
  const [m, es] = Math.abs(v).toExponential(99).split('e');
  let exp = Number(es);
  const digits = m.replace('.', '');
  let head = BigInt(digits.slice(0, 17));
  const rest = digits.slice(17);
  const cmp = rest[0] > '5' ? 1 : rest[0] < '5' ? -1 : (/^0*$/.test(rest.slice(1)) ? 0 : 1);
  if (cmp > 0 || (cmp === 0 && head % 2n === 1n)) head += 1n;
  let d = head.toString();
  if (d.length > 17) {
    d = d.slice(0, 17);
    exp += 1;
  }
  let body;
  if (exp < -4 || exp >= 17) {
    const frac = d.slice(1).replace(/0+$/, '');
    const ae = Math.abs(exp);
    body = `${d[0]}${frac ? '.' + frac : ''}e${exp < 0 ? '-' : '+'}${ae < 10 ? '0' : ''}${ae}`;
  } else if (exp >= 0) {
    const frac = d.slice(exp + 1).replace(/0+$/, '');
    body = d.slice(0, exp + 1) + (frac ? '.' + frac : '');
  } else {
    body = '0.' + ('0'.repeat(-exp - 1) + d).replace(/0+$/, '');
  }
  return (v < 0 ? '-' : '') + body;
}

// One value of a result row as the result files hold it.
function field(v) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'number') return g17(v);
  if (typeof v === 'bigint') return v.toString();
  if (typeof v === 'string') return v.replace(/ +$/, '');
  if (typeof v === 'boolean') return v ? '1' : '0';
  if (typeof v.toDouble === 'function') return g17(v.toDouble());
  return String(v).replace(/ +$/, '');
}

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
  // The grouped parallel join's two tables (vs_pgbjoin --side csv: --csv
  // the inner table i, --outer the table o) and its queries (--queries: a
  // JSON list of [name, query]), each reducing its groups to their number,
  // the counts and the sums.
  pgbjoin: {
    setup: async (conn, a) => {
      await conn.run(`CREATE TABLE i AS SELECT * FROM ${csv(a.csv, [['k', 'DOUBLE'], ['x', 'DOUBLE']])}`);
      await conn.run(`CREATE TABLE o AS SELECT * FROM ${csv(a.outer, [['k', 'DOUBLE'], ['g1', 'DOUBLE'],
                                                                       ['g2', 'DOUBLE']])}`);
    },
    run: async (q, n, a) => {
      const [total] = (await q(`SELECT count(*) FROM i`))[1];
      for (const [name, sql] of JSON.parse(a.queries)) {
        const [secs, row] = await q(sql);
        result(`pgbjoin.${name}.${n}thr`, secs, Number(total), {
          groups: whole(field(row[0])), count: whole(field(row[1])), sum: whole(field(row[2])),
        });
      }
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
  // The decision-support queries (the sql benchmark): the seven tables of
  // --schema (a JSON list of [table, [[column, type]...], key column or
  // null]) created and filled from DIR/<table>.csv by read_csv, timed as
  // dss.load; the primary keys and the index on lineitem(l_orderkey) made
  // and ANALYZE run, timed as dss.index; then each query of --sqldir
  // (--queries names them) run --repeat times, timed from its sending
  // until its rows are in this process and decoded into values (a
  // "-- limit: N" query streamed and stopped after N rows).  The rows of
  // the last run go to --results/duckdb/qNN.txt, untimed.  A query that
  // fails prints "FAIL dss.qNN <reason>" and the others go on.
  dss: {
    setup: async (conn, a) => {
      const fs = require('fs');
      const tables = JSON.parse(a.schema);
      let t0 = performance.now();
      let rows = 0;
      for (const [name, cols] of tables) {
        await conn.run(`CREATE TABLE ${name} (${cols.map(([c, t]) => `${c} ${t}`).join(', ')})`);
        const r = await conn.runAndReadAll(`INSERT INTO ${name} SELECT * FROM ${csv(path.join(a.csv, name + '.csv'),
                                                                                        cols)}`);
        rows += Number(r.getRows()[0][0]);
      }
      result('dss.load', (performance.now() - t0) / 1000, rows, {});
      t0 = performance.now();
      for (const [name, , key] of tables) {
        if (key) await conn.run(`ALTER TABLE ${name} ADD PRIMARY KEY (${key})`);
      }
      await conn.run('CREATE INDEX lineitem_orderkey ON lineitem (l_orderkey)');
      await conn.run('ANALYZE');
      result('dss.index', (performance.now() - t0) / 1000, rows, {});
      fs.mkdirSync(path.join(a.results, 'duckdb'), { recursive: true });
    },
    run: async (q, n, a, conn) => {
      const fs = require('fs');
      const repeat = Number(a.repeat || 3);
      const one = async (name) => {
        const text = fs.readFileSync(path.join(a.sqldir, name + '.sql'), 'utf8');
        const m = /^--\s*limit:\s*(\d+)/m.exec(text);
        const limit = m ? Number(m[1]) : null;
        const sql = text.replace(/[\s;]+$/, '');
        let rows = null;
        try {
          for (let i = 0; i < repeat; i++) {
            const t0 = performance.now();
            if (limit !== null) {
              const reader = await conn.streamAndReadUntil(sql, limit);
              rows = reader.getRows().slice(0, limit);
            } else {
              rows = (await conn.runAndReadAll(sql)).getRows();
            }
            const secs = (performance.now() - t0) / 1000;
            result(`dss.${name}`, secs, rows.length, { rows: rows.length });
          }
        } catch (e) {
          const why = String(e && e.message ? e.message : e).split('\n')[0];
          process.stdout.write(`FAIL dss.${name} ${why}\n`);
          return;
        }
        const lines = rows.map((r) => r.map(field).join('|') + '\n').join('');
        fs.writeFileSync(path.join(a.results, 'duckdb', name + '.txt'), lines);
      };
      const names = a.queries.split(',');
      if (a.serve !== '1') {
        for (const name of names) await one(name);
        return;
      }
      // --serve 1: READY, then each query named on a line of standard
      // input, "DONE qNN" after its runs, until the input ends.
      process.stdout.write('READY\n');
      const rl = require('readline').createInterface({ input: process.stdin, terminal: false });
      for await (const line of rl) {
        const name = line.trim();
        if (!name) continue;
        if (names.includes(name)) await one(name);
        else process.stdout.write(`FAIL dss.${name} not among the queries of --queries\n`);
        process.stdout.write(`DONE ${name}\n`);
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
  if (a.case === 'group' && !a.query) throw new Error('the group case needs --query');
  if (a.case === 'sqlq' && !a.queries) throw new Error('the sqlq case needs --queries');
  if (a.case === 'pgbjoin' && !(a.queries && a.outer)) throw new Error('the pgbjoin case needs --queries and --outer');
  if (a.case === 'dss' && !(a.schema && a.sqldir && a.queries && a.results)) {
    throw new Error('the dss case needs --schema, --sqldir, --queries and --results');
  }
  if (what.setup) {
    await what.setup(conn, a);
  } else {
    await conn.run(what.load(a.csv));
  }
  if (a.case === 'sort' && !a.out) throw new Error('the sort case needs --out');
  for (const n of a.threads.split(',').map(Number)) {
    if (!(n >= 1 && n <= 256)) throw new Error('bad thread count ' + n);
    await conn.run(`SET threads = ${n}`);
    await what.run(q, n, a, conn);
  }
}

main().catch((e) => {
  process.stderr.write(`duckdb: ${e && e.message ? e.message : e}\n`);
  process.exit(1);
});
