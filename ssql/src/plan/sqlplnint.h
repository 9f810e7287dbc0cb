// The planner (ssql/src/plan/): join decomposition and size estimates,
// predicate inference, join method choice, index joins, hash sizing, output
// order, SORT and UNIQ insertion and the finishing pass, over the graph and
// list containers.  It hands the parallel and star joins (ssql/src/parallel/)
// the joins they may take.
//
// The SQL optimizer's entry points inside the engine.
//
// sqlplan makes the analysed statement tree the plan: every step node
// (codes 95 to 165) gets its SQSTEP with symbol maps, step function and
// name; the statement node of a SELECT or CREATE TABLE AS (SSEL, 600)
// carries the statement step, whose function is sqxslct or sqxcrta.  The
// node-table name SLCT (150) is never put in a plan: "the SLCT step" of the
// executor is the step record on the SSEL node.
//
// Everything made here comes from statement memory and lives until the
// statement ends.  Planning runs on the statement's thread; nothing is
// locked.  Routines of the optimizer that share a name with another one of
// it (the pairwise join builder's do_join, simp_and, find_sym,
// convert_to_fil, ooi_adj_flags, contains) stay inside their source file.
#pragma once

#include <cstdint>

#include "sqlgrph.h"
#include "sqllist.h"

struct SQL_GCB;
struct SQLOP;
struct SQSTEP;
struct SQLSYMLF;
struct SQLDS;
struct SQXJCC;
struct SQXJ_HASH_SHR;
struct XIKEYSTR;
struct SQLSYM;
struct XO_SORT_ORDER;

// Debug bit of the plan trace.
#define SQL_DBG_PLAN 0x20
// Option bit: parallel grouped selects.
#define SQL_OPT_GRPSEL 0x200
// Option bit: no join is offered to the star-join planner.
#define SQL_OPT_NOSTARJOIN 0x20000
// Debug bit of the join decomposition trace.
#define SQL_DBG_PJD 0x10

// The planner: 0, or the OR of the failures met.
int32_t sqlplan(SQL_GCB* gcb);
// Native code for the plan steps' expressions and moves: 0, non-zero on a
// failure it has reported.
int32_t sqlcg(SQL_GCB* gcb);
// Prints, indented to column `lofs`, the two source tables of the parallel
// join whose plan node is `op`.
void SQLpllj_src(SQLOP* op, int32_t lofs, int32_t code);
// Symbol maps, temporaries, function and name of one step node: 0 or -1.
// `listfcb` null: no output-order record for the pass-through kinds.
int32_t do_step(SQL_GCB* gcb, SQLOP* step, sqllstf* listfcb);
// The statement step of an SSEL node; 0.
int32_t do_select(SQL_GCB* gcb, SQLOP* step);
// The finishing pass: step ids, scopes and parents, symbol locations,
// flattened sums and products, holders of LIKE, CONC and CASE; 0 or 1
// when a symbol could not be located.
int32_t sqlpbuf(SQL_GCB* gcb);
// After join decomposition: the conditions holding a correlated subquery
// that sit in a filter over a join input move to the WHERE clause of the
// top join of their tree of inner joins, so that the subquery runs only
// for the rows the joins keep.  The number of conditions moved.
int32_t late_subq(SQL_GCB* gcb);

// Passes of the planner made elsewhere (stand-ins until they are built).
// Symbolic literals of `tree` (whose parent is `pt`, none at the root)
// replaced by the statement user's values: 0, or -3 (logged).
int32_t resolve_symobs(SQL_GCB* gcb, SQLOP* pt, SQLOP* tree);
int32_t do_pgbcheck(SQL_GCB* gcb);
int32_t sqlpbrn(SQL_GCB* gcb);
void sqlpjd(SQL_GCB* gcb);
int32_t do_insert(SQL_GCB* gcb);
int32_t do_update(SQL_GCB* gcb, SQLOP* step);
int32_t do_delete(SQL_GCB* gcb, SQLOP* step);
int32_t do_setop(SQL_GCB* gcb, SQLOP* setop, sqllstf* listfcb);
// The join method of a JOIN (the driver's; the pairwise builder's routine
// of the same name is internal to its file).
int32_t do_join(SQL_GCB* gcb, SQLOP* join, sqllstf* listfcb, int32_t* p_noopt_join_cnt,
                int32_t* p_num_hash_joins, int32_t msglevel_equals_I);
int32_t plan_otrj(SQL_GCB* gcb, SQLOP* oj, sqllstf* listfcb, int32_t* p_noopt_join_cnt,
                  int32_t* p_num_hash_joins, int32_t msglevel_equals_I);
// ------------------------------------------------------------ join methods
// Of a join of two inputs (the outer one first, FROM child 0): no equijoin
// clause or MAGIC 101 a nested loop; else the join columns (SQXJCC), a
// parallel join when the join strategies take it, an index join when an
// index of one input is selective enough (that input becomes the inner
// one and gets the lookup plan), else a merge join with a SORT over each
// input.  plan_otrj does the same for an outer join.
// The join columns of the equijoin clause (child 3): a later equality
// that repeats an outer or an inner column goes to the residual clause
// (child 2), an inferred one is dropped.  0, or -1 for a clause that is
// not equalities of two columns.
int32_t find_jccs(SQL_GCB* gcb, SQXJCC* jcc, SQLOP* join, uint64_t outertag);
// Inferred predicates (attr 0x1) of a JOIN's residual clause dropped.
void eliminate_inf_expr(SQL_GCB* gcb, SQLOP* join);
// Rows of a table for the index choice: nobs, else maxobs, else 100000.
int64_t indexed_nobs(const SQLDS* ds);
// The table of a SRC input, looking through one FIL; null for another
// kind of input.
SQLDS* get_ds(SQLOP* source);
void save_wh_ej(SQL_GCB* gcb, SQLOP* join, SQLOP** saved_wh, SQLOP** saved_ej);
void restore_wh_ej(SQL_GCB* gcb, SQLOP* join, SQLOP* saved_wh, SQLOP* saved_ej);
void free_wh_ej(SQL_GCB* gcb, SQLOP** saved_wh, SQLOP** saved_ej);
// Exchanges the two entries of `keyptr`.
void swap(SQL_GCB* gcb, SQXJCC* jcc, SQLOP* join, XIKEYSTR** keyptr);
// 1 when an index of `numvals` distinct values over an inner table of
// `nobs_inner` rows should drive a join of `nobs_outer` outer rows: its
// values are more distinct than INDEXSELECTIVITY (0.7 unset) unless
// SQLMAGIC holds NOFORCEINDEX (then message 689), or the rows fetched
// through it are at most 15% of the table.
int32_t jndx_wanted(SQL_GCB* gcb, double nobs_outer, double nobs_inner, double numvals);
// The inputs (0, 1 or 2) that have an index the equalities can drive;
// keyptr[i] the index of input i or none.  Equalities between the inputs
// in a residual LAND move into the equijoin clause when an index is found.
int32_t can_use_jndx(SQL_GCB* gcb, SQLOP* join, XIKEYSTR** keyptr, uint64_t outertag);
void keep_track(SQLOP* source, int32_t* isa_src, int32_t* q_src_count, int32_t* has_whr, int32_t* whr_count);
// 1 an index of the list whose every key column is a column of input
// `ds_position` in an equality (*match_keystr), 0 none, -1 failure.
int32_t find_bndx(SQL_GCB* gcb, SQLOP* join, XIKEYSTR* head_keystr, XIKEYSTR** match_keystr, SQLDS* ds,
                  int32_t ds_position, uint64_t outertag);
// Among the indexes whose key columns are all in the name tree: the most
// distinct values, then the most key columns, then the first.  1 found.
int32_t find_mskey(XIKEYSTR* head_keystr, XIKEYSTR** match_keystr, SQLDS* ds, void* head_ctree, int32_t offset);
// The lookup plan of index `keystr` of the inner input: 0, or -1 (the
// table's row-id length could not be had, or a key column has no
// equality).  Equalities the index does not use go to the residual
// clause.
int32_t construct_pmap(SQL_GCB* gcb, SQLOP* join, SQXJCC* jcc, XIKEYSTR* keystr);
// The parallel join of the join strategies: *newpllj its handle when it
// takes the join (only under the PLLJOIN option), none when it declines,
// negative on a failure; the preparation unlinks the steps of its inputs.
int32_t SQLpllj_check(SQL_GCB* gcb, SQLOP* join, void** newpllj);
int32_t SQLpllj_prep(SQL_GCB* gcb, SQLOP* join);
// Tests only: under PLLJOIN the check answers `check_rc` when negative
// and offers a token (not a handle that runs) when positive; the
// preparation answers `prep_rc` when not 0.  0, 0 looks at the join.
void sqlplljtest(int32_t check_rc, int32_t prep_rc);

// ------------------------------------------------------------ hash joins
// A merge join whose inner input is sorted only for it may become a hash
// join (in the order pass): the table is built on the smaller input, in
// at most 13 work-memory pages of which some hold partitions for the rows
// that do not fit, at a load of 0.71 of a prime capacity.
// Output blocks needed with `num_mBlocks` blocks (a whole number).
double calc_mno(SQL_GCB* gcb, int64_t bufleng, int64_t recsize, double size_src_inner, int32_t num_mBlocks);
// The table's capacity: the largest prime that the blocks left hold.
int64_t calc_mhc(SQL_GCB* gcb, int64_t recsize, double num_OBBs_needed, int32_t num_mBlocks);
int64_t nearest_prime(int64_t candidate);
int32_t isa_prime(int64_t candidate);
// The sizing record of a table on an inner input with rows of `bufleng`
// bytes, `size` bytes and `nobs` rows in all (hash_table left null), the
// predicted number of table fillings and the signature overhead: 1, or 0
// when no block count holds the input or the table has no room for a
// record (also a row longer than a page).
int32_t jhsh_sizing(SQL_GCB* gcb, int64_t bufleng, double size, double nobs, SQXJ_HASH_SHR* h, double* est,
                    double* overhead);
// At most 5 fillings, and a signature overhead of at most 0.3 or at most
// one filling.
int32_t jhsh_accepted(double est, double overhead);
// The trial pool `memstash` of the order pass: nothing for n <= 0.
void* getmem(SQL_GCB* gcb, int64_t n);
void freemem(SQL_GCB* gcb, void* p, int64_t n);

// 1 when the summaries of AGGR `aggr` must be merged back onto its detail
// rows (a select item or the HAVING clause is not known once per group),
// else 0; *refs_sfnc = 1 when a select item refers to a statistic.
int32_t rmdetected(SQL_GCB* gcb, SQLOP* aggr, int32_t* refs_sfnc);
// 1 when expression `op` has one value per group of the first
// `groupby_nargs` items of `groupby` (statistics, literals, GROUP BY
// columns and calculations of them; nested queries are not looked into,
// the values passed to them are), else 0.
int32_t is_aggr(SQL_GCB* gcb, SQLOP* op, const SQLOP* groupby, int32_t groupby_nargs);
// 1 when `sym` is the symbol of one of the first `groupby_nargs` items.
int32_t is_groupby(const SQLSYM* sym, const SQLOP* groupby, int32_t groupby_nargs);
int32_t do_aggr(SQL_GCB* gcb, SQLOP* aggr, sqllstf* listfcb);
int32_t do_anyall(SQL_GCB* gcb, SQLOP* cc, SQLOP* sq);
int32_t do_subcall(SQL_GCB* gcb, SQLOP* step, SQSTEP* outer, sqllstf* listfcb);
int32_t sqlpooi(SQL_GCB* gcb);
// Output-order records of steps.
void adorn_src(SQL_GCB* gcb, SQSTEP* u, sqllstf* listfcb);
void adorn_frs(SQL_GCB* gcb, SQSTEP* u, sqllstf* listfcb);
void adorn_sort_or_uniq(SQL_GCB* gcb, SQSTEP* u, sqllstf* listfcb);
void adorn_pgb(SQL_GCB* gcb, SQSTEP* u, sqllstf* listfcb);
// A scan whose selected columns form a unique key: one unordered key per
// item, rows distinct.
void adorn_unique_src(SQL_GCB* gcb, SQSTEP* u, sqllstf* listfcb);
// A merge join (sqxjm without joinflag 0x2): its join columns.
void adorn_jm(SQL_GCB* gcb, SQSTEP* u, sqllstf* listfcb);
// EXCEPT and INTERSECT, with or without ALL: their selected items.
void adorn_setop(SQL_GCB* gcb, SQSTEP* u, sqllstf* listfcb);
// A grouped summary: its GROUP BY items, selected ones first when its
// input is the SORT made for them.
void adorn_aggr(SQL_GCB* gcb, SQSTEP* u, sqllstf* listfcb);
// Primitives of the output-order records (keys are OOI_KEY, sqxsrc.h).
// Segment keys are kept for SORT, XPGB, XPJN and an AGGR with flag 0x4.
void ooi_prepare(SQL_GCB* gcb, sqllstf* listfcb, SQSTEP* u, int32_t n, int32_t attribute);
void ooi_insert(SQL_GCB* gcb, sqllstf* listfcb, SQSTEP* u, const SQLOP* p_symleaf, int32_t direction,
                int32_t rel_posn);
// n of 0 also clears the list, `sortflags` and `flags`.
void ooi_adj_num_odesc(SQSTEP* u, int32_t n);
void set_ssie(SQL_GCB* gcb, SQSTEP* u);
// 1 when the collating sequence of `so` is the 8 bytes of `seq`.
int32_t eq_ssie(const XO_SORT_ORDER* so, const char* seq);
// Cuts the step's keys after the leading ones its select list holds.
void prune_ooinfo(SQL_GCB* gcb, SQLOP* any, sqllstf* listfcb);
// A new ASC or DESC entry (code) of an ORDR list over a SYM leaf copying
// `leaf`; both carry `tag`.
SQLOP* sqlordkey(SQL_GCB* gcb, const SQLSYMLF* leaf, int32_t code, uint64_t tag);
// A SORT (elimdups 0) or UNIQ (1) between step `op` (a JOIN, OTRJ, AGGR,
// XCPT, XALL, NSCT or NALL) and its input `fromchild` (the AGGR's only
// input): 0, or -1 for another kind of step or a failing step build.
int32_t ins_sort_or_uniq(SQL_GCB* gcb, SQLOP* op, int32_t fromchild, int32_t elimdups,
                         sqllstf* listfcb);
// `op` (a UNION) becomes a UNIQ over a copy of itself, now UNION ALL: the
// result of building the UNIQ's step.
int32_t ins_uniq(SQL_GCB* gcb, SQLOP* op, sqllstf* listfcb);
// Tests only: a non-zero value switches off the parts of the order pass as
// the MAGIC values do (99999 all of it); 0 gives the control back to the
// options.
void sqlpooitest(int32_t magic);
// Tests only: a non-zero value makes the pre-planning rewrites (sqlpbrn)
// leave the tree as it is; 0 turns them on again.
void sqlpbrntest(int32_t off);

// ------------------------------------------------------------ join decomposition
// The factors that weigh every size estimate, read from the SQLMAGIC
// option ("MAGIC" then comma-terminated integers: percentages for the
// first nine, row counts for the last two).
struct MAGICNO {
  double aggr, betw, ceq, cont, inlist, nsct, openend, uniq, pred, unk, sob;
};
// Fills *mm (defaults, then the SQLMAGIC values up to the first bad one)
// and leaves mm in gcb->str.fill4.
void fishmagic(SQL_GCB* gcb, MAGICNO* mm);
// Saturating sum and product: never above the largest double; the
// product is 0 when either value is not above 0.
double careful_add(double val1, double val2);
double careful_mult(double val1, double val2);
// `num` rounded to a multiple of 100000, halves away from zero.
double our_round(double num);
// Row length of a step: 1 without an output list, else the sum of the
// absolute types of its items.
int64_t guess_lrecl(const SQLOP* t);
// Restriction factor of the predicate tree `w` (null: 1).
double rfact(SQL_GCB* gcb, const SQLOP* w);
// Row count, restriction and size of step node `step` into `s`; the
// factors are those fishmagic left in gcb->str.fill4.
void guess_size(SQL_GCB* gcb, SQLOP* step, SQSTEP* s);
// Decomposes an n-way JOIN into joins of two and finishes it.
void categorize(SQL_GCB* gcb, SQLOP* nway_join);
// Finishes an outer join and records its kind in u->joinflag.
void pjd_otrj(SQL_GCB* gcb, SQLOP* oj, SQSTEP* u);
// Moves early assignments of JOIN `t` down to the nested join that can
// compute them.
void fix_earlylist(SQL_GCB* gcb, SQLOP* t);

// The predicate graph of an n-way JOIN and the join order chosen on it.
// construct_graph removes repeated comparisons, adds the comparisons that
// follow from the stated ones, spreads a contradiction through the join,
// copies single-table restrictions across column comparisons and sets
// *p_graph (null when none was built: one vertex per FROM source, an edge
// per pair joined by equalities, each edge's data the list of those
// equalities) and *p_do_the_analysis (1 when the WHERE clause holds an
// equality at its top level).  analyze_graph joins the sources of every
// connected group of three or more (up to the worker setting SQLJOINPATHS)
// along its best paths of three, destroys the graph, sets
// *p_already_categorized when it finished the join itself, and answers 0
// or -1 when a graph operation failed; free_predicates releases an edge's
// predicate list (not the predicates) and clears *p.
void construct_graph(SQL_GCB* gcb, SQLGPHF* grphfcb, graph* p_graph, SQLOP* nway_join,
                     int32_t* p_do_the_analysis);
int32_t analyze_graph(SQL_GCB* gcb, SQLGPHF* grphfcb, graph predicate_graph, SQLOP* nway_join,
                      int32_t* p_already_categorized);
void free_predicates(SQL_GCB* gcb, SQLGPHF* grphfcb, void** p);

// The star-join planner of the join strategies (sqlstarjoin.cpp): a
// status; sets *accepted when it made the node an XSTJ step.  A group-select handle is read with SQLpgb_getinfo (sqlpgb.h).
int32_t sqlstarjoinprep(SQL_GCB* gcb, SQLOP* join, int32_t* accepted);

// 1 when `searched_for_sym` is a SYM node whose column's tag lies within
// `step`'s tag and `step`'s output list holds the same column (a SYM item,
// or an ASGN item whose first child is a SYM): the same tag, column number
// and kind; else 0, also without an output list.
int sql_on_OBJ_clause(SQLOP* step, SQLOP* searched_for_sym);
