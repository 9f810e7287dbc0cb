; Message group 3.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 5 Timing of %s: CPU %ld ms, elapsed %ld ms, I/O %ld, page faults %ld.
# 13 %3zThe query is valid.
# 15 %3zThe statement tree after compilation:
# 18 %1zStatement kind %d (%.*s) cannot be run here.
# 21 %3zA GROUP BY clause without statistics is read as an ORDER BY clause.
# 22 %1zA statistic cannot be used inside the argument of another statistic.
# 23 %1zA statistic cannot be used in a WHERE or GROUP BY clause.
# 24 %3zA GROUP BY clause without statistics in a subquery is ignored.
# 25 %2zStatistics are used in a query that is not a SELECT; they are left as they are.
# 26 %1zThe argument of a statistic cannot be made a column of its source.
# 27 The statement before the aggregate pass:
# 28 The statement after the aggregate pass:
# 30 %1zA character column cannot have a numeric format or informat.
# 31 %1zA numeric column cannot have a character format or informat.
# 33 %1zOnly character values can be concatenated.
# 34 %2zThe concatenation is longer than 200 characters and is cut to 200.
# 36 %1zThe %s operator takes only numeric operands.
# 37 operator
# 38 addition
# 39 subtraction
# 40 multiplication
# 41 division
# 42 negation
# 43 power
# 44 unary plus
# 45 IN
# 46 BETWEEN
# 47 IS NULL
# 48 IS NOT NULL
# 49 equal
# 50 not equal
# 51 less than
# 52 less than or equal
# 53 greater than
# 54 greater than or equal
# 55 MIN
# 56 MAX
# 57 %1zThe operands of the %s operator are of different kinds, numeric and character.
# 61 %1zThe statistic %.*s takes only a numeric argument.
# 63 %1zValue %d of row %d of VALUES is not of its column's kind.
# 64 %1zColumn %.*s is not a column of the target table.
# 65 %1zA character value cannot be set in a numeric column.
# 66 %1zA numeric value cannot be set in a character column.
# 67 %2zThe value set in character column %.*s is longer than the column and will be cut.
# 69 %1zItem %d of the query is not of its column's kind.
# 70 %1zFunction %.*s is not known.
# 71 %1zFunction %.*s cannot be used in SQL.
# 72 %1zFunction %.*s takes at least %d arguments.
# 73 %1zFunction %.*s takes at most %d arguments.
# 75 %1zColumn %d of the %s operands is numeric on one side and character on the other.
# 76 %1zFormat or informat %.*s is not known.
# 77 %1zThe width of %.*s must lie between %d and %d.
# 78 %1zThe decimals of %.*s must lie between %d and %d.
# 79 %1zCharacter format %.*s cannot write a numeric value.
# 80 %1zNumeric format %.*s cannot write a character value.
# 81 %1zAn informat reads only character values.
# 82 %1zAn expression that gives several values stands where one value is needed.
# 83 %1zThe value of WHEN %d is not of the kind of the CASE operand.
# 84 %1zThe result of WHEN %d is not of the kind of the earlier results.
# 85 %2zINTO stands only in a SELECT statement; it is ignored.
# 86 %2zINTO names more targets than the query has items; the extra targets are ignored.
# 87 %2zINTO names fewer targets than the query has items.
# 88 %1zThe arguments of COALESCE are of different kinds, numeric and character.
# 89 %1zColumn %.*s is declared character but its expression is numeric.
# 90 %1zColumn %.*s is declared numeric but its expression is character.
# 91 %1zRow %d of VALUES has fewer values than there are columns.
# 92 %1zRow %d of VALUES has more values than there are columns.
# 93 %1zThe query has fewer items than there are columns to insert.
# 94 %1zThe query has more items than there are columns to insert.
# 95 %1zFunction %.*s: argument %d must be character.
# 96 %1zFunction %.*s: argument %d must be numeric.
# 97 %1zLIKE takes only character operands.
# 98 %1zCONTAINS takes only character operands.
# 99 %1zThe INSERT has no columns to insert into.
# 100 %1zSOUNDS LIKE takes only character operands.
# 101 The statement before the assignment pass:
# 102 The statement after step %d of the assignment pass:
# 104 %1zA calculated-column list holds an entry that is not a column.
# 105 %1zThe column of a SET clause is not a name.
# 106 %1zThe view's column list and its query's select list differ in length.
# 107 %1zA column of the view is an expression where a column is needed.
# 108 %3zThe expression, after the semantic pre-pass:
# 110 %3zView %8b.%.*s is defined as:
# 111 The statement tree to be described:
# 112 %1zThe set operator code %d is not known.
# 113 %1zA join has no inputs.
# 114 %2zThe query is ordered by a column that is not in its select list.
# 115 %2zCalculated columns are nested deeper than 50 levels; the deeper ones are not placed.
# 118 %1zA GROUP BY item names a select item that holds a statistic.
# 119 %1zThe select list has %d items; GROUP BY position %d lies beyond it.
# 120 %1zThe select list has %d items; ORDER BY position %d lies beyond it.
# 121 %1zA GROUP BY position must be a whole number greater than 0.
# 122 %1zAn ORDER BY position must be a whole number greater than 0.
# 124 %1zA column reference of an unknown kind was met while placing columns.
# 127 Conditions moved into the %s read:
# 128 %1zA subquery's select list holds an item that cannot be a result.
# 129 %1zThe column %.*s could not be resolved.
# 130 The query level before deferral:
# 132 The SQL parser met an internal fault.
# 133 The statement uses an SQL construct that is not supported.
# 134 A name in the statement is too long.
# 135 The SQL parser has not been initialized.
# 136 A text in the statement is too long, or memory ran out.
# 137 Syntax error in the SQL statement.
# 138 A number in the statement is not valid.
# 141 The query level after deferral:
# 143 %3zView %s.%.*s has been defined.
# 144 %1zView %s.%.*s was not created.
# 145 %1zColumn %.*s is not a character column: its type cannot become character.
# 146 %1zColumn %.*s is not a numeric column: its type cannot become numeric.
# 147 %2zColumn %.*s is already in the table: the later one is skipped.
# 148 %1zThe rows of %s.%.*s could not be copied.
# 149 %3zThe DROP statement as received:
# 150 %1z%s %s.%.*s could not be dropped.
# 151 %3z%s %s.%.*s has been dropped.
# 152 %1zA simple index must have the name of its column: index %.*s is on column %.*s.
# 153 %3zSimple index %.*s has been defined.
# 154 %3zComposite index %.*s has been defined.
# 155 %3zIndex %.32s has been dropped.
# 156 %2zIndex %.32s does not exist.
# 157 %1zA table must have at least one column.
# 158 %1zCharacter column %.*s cannot have the length %s: a character length is from 1 to 32767.
# 159 %2zCharacter column %.*s does not take the numeric format %.*s: it is ignored.
# 160 %2zNumeric column %.*s does not take the character format %.*s: it is ignored.
# 161 %2zCharacter column %.*s does not take the numeric informat %.*s: it is ignored.
# 162 %2zNumeric column %.*s does not take the character informat %.*s: it is ignored.
# 163 %2zColumn %.*s does not exist: it cannot be dropped.
# 165 %1zCREATE TABLE with AS takes no column list or other clause.
# 166 %3zTable %s.%.*s was created with %ld rows and %d columns.
# 167 %1zThe rewritten table %s.%.*s could not be put in place: the table is unchanged.
# 168 %2zThe data set options "%s" of view %s.%.*s are ignored.
# 171 %3zIntegrity constraints are not kept by this server: they are ignored.
# 172 %3zThe CREATE statement as received:
# 173 A statement was started while the previous one was not ended.
# 181 %1zThe FROM item at position %d contributes no column, and its table is not open.
# 182 The tree before the IN transforms and the removal of unneeded sorts:
# 183 The tree after the IN transforms and the removal of unneeded sorts:
# 184 The tree before join decomposition:
# 185 A REPS step has no counted sources.
# 186 Join predicate chosen: tag %ld, operand tags %ld and %ld.
# 187 Join class %d, estimated size %g, candidate %d.
# 188 The tree after join decomposition:
# 189 Sources %ld joined: FROM positions %d and %d.
# 190 The two smallest sources are joined: FROM positions %d and %d.
# 191 A join is built to compute an operand of candidate %d.
# 192 No size rule for a step of kind %s.
# 193 Size of %s: row length %ld, rows %g, restriction %g, size %g.
# 194 %3zSummary values of the query are merged back onto its detail rows.
# 195 Symbol %.*s (column %d, sources %d) could not be located in the plan.
# 197 %1zThe plan has no step function for a node of kind %s.
# 198 %1zRows of more than %d bytes cannot be made distinct: these rows have %ld bytes (at most %d).
# 199 %1zThe list of values of an IN subquery cannot be made.
# 203 The tree before planning:
# 205 The tree after the UPDATE step was made:
# 206 The tree after the step walk, with summaries to merge back:
# 207 The tree after the subquery walk:
# 208 The tree after planning:
# 209 A symbol to locate in the plan is missing.
# 210 A symbol was to be located without a step.
# 213 %3zThe SQL planner chooses a sort-merge join.
# 214 %1zThe join columns of a join could not be recorded.
# 215 %1zA sort could not be placed below the %s input of a join.
# 216 %3zThe SQL planner chooses a nested loop join.
# 217 An item of kind %d in a step's output list is not a symbol.
# 218 %1zAn item of kind %d in a step's assignment list is neither an assignment nor a symbol.
# 219 The step has %d temporaries.
# 220 %1zA subquery is passed a correlation value of unknown kind %d at position %d.
# 221 %3zThe subquery is passed %d correlation values.
# 222 %1zThe sort or duplicate removal of the %s input of a set operation cannot be placed.
# 223 %1zThe equality clause of a join is neither an equality nor an AND of equalities.
# 225 make_outer: left operand tag %ld, outer tag %ld.
# 226 %1zA summary step has no select list.
# 229 The INSERT row map has %d columns.
# 230 %1zThe indexes of a join's tables could not be examined.
# 231 %3zThe SQL planner chooses an index join.
# 232 %1zThe index lookup plan of a join could not be built.
# 235 %1zA sort or duplicate removal cannot be placed below a %s step.
# 238 %3zThe statement is carried out as:
# 239 %3zThe tables of the statement:
# 240 %3z  %.*s.%.*s number %d, tag %X, %ld rows, record length %ld.
# 241 %1zThe following columns were not found in the tables of the query:
# 242 %.*s
# 246 The statement before the semantic pre-pass:
# 247 The statement after the semantic pre-pass:
# 248 %1zA statement can refer to at most %d tables and DICTIONARY tables.
# 249 %2zNo table of the query is named %.*s; the item is left as written.
# 250 %2zSeveral tables of the query are named %.*s; the columns of all of them are listed.
# 251 %1zNo table of the query is named %.*s.
# 252 %1zColumn %.*s.%.*s is found in more than one table.
# 253 %1zColumn %.*s is found in more than one table of the query.
# 255 %1zOnly COUNT takes * as its argument.
# 256 %1zA * stands only as a whole select item or as the argument of COUNT.
# 257 %1zColumn %.*s is set more than once.
# 258 %2zThe column list names %d columns, the view's query gives %d.
# 259 %1zColumn %.*s is not a column of %.*s.
# 260 %1zTable %8b.%.*s has no columns.
# 261 %1zThe query nests more than 39 levels (step %d at %p).
# 266 The statement before name resolution:
# 267 The statement after the table pass:
# 268 The statement after name resolution:
# 269 rslv_ds: reference %d of:
# 270 rslv_view: the view before its column list:
# 271 rslv_view: the view after its column list:
# 272 rslv_var: entering %s:
# 273 %1zA query step of code %d (%p) has no source.
# 274 rslv_var: leaving %s:
# 275 Data set %8b.%.*s opened for %s.
# 276 rslv_asgn: the named item:
# 278 %2zA * over a source of code %d cannot be expanded.
# 279 %1zA FROM list holds a node of code %d that is no source.
# 280 rslv_step_var: insert=%d, the step before:
# 281 rslv_step_var: the step after:
# 283 %1zThe operands of CORRESPONDING have no column name in common.
# 284 %2zThe operands of %s have different numbers of columns; the missing ones are taken as absent.
# 285 rsop: %s
# 286 rsop: the step before:
# 287 %1zA set operator carries a mark other than CORRESPONDING.
# 288 %1zA set operator of code %d is not known.
# 289 rsop: the step after:
# 290 %1zColumn %.*s is a reference to an enclosing query, but no enclosing query holds it.
# 291 The statement before the subquery pass:
# 292 The statement after the subquery pass:
# 304 Column %*s is known both with and without its table; the two are taken as one.
# 305 Symbol %p %*s %*s var=%d u=%p tag=%d type=%d leng=%d
# 311 A tree traversal was still running at the end of the statement (stack top %d).
# 313 sqwget: a node of code %d has no children.
# 314 sqltgff: the source list is missing or is not a FROM node.
# 315 sqlsetx: a node of code %d has no spare slot.
# 316 sqlgetx: a node of code %d has no spare slot.
# 317 The statement before the tagging pass:
# 319 The statement after the tagging pass:
# 320 sqlmem: %ld bytes of statement memory were asked for.
# 323 The stored view's tree as read:
# 324 View %.8s.%.*s is expanded (use %d in this statement).
# 325 Row buffer %p made; pages of %ld bytes for rows.
# 326 Row buffer %p: writing starts at page 1.
# 327 Row buffer: next page to write %d at %p.
# 328 Row buffer: page %d marked written.
# 329 Row buffer: page 1 read at %p.
# 330 Row buffer: next page read %d at %p.
# 331 sqxbtrm: the block at %p is not a row buffer; nothing is freed.
# 332 Row buffer: page %d saved in dump-file slot %d.
# 333 Row buffer: %d page handles now.
# 334 Row buffer %p: %d memory slots, current page %d, last page written %d.
# 335 %d handles: %d
# 336 Row buffer: page %d noted.
# 337 Row buffer: back to page %d.
# 338 %1zThe sorted rows could not be read again from page %d.
# 339 %2zOUTOBS stopped the new table after %ld rows.
# 340 The CREATE TABLE AS step was sent action %d, which it does not serve.
# 341 %3zThe query was interrupted.
# 342 %2zThe query was stopped by the LOOPS limit after %ld actions.
# 343 %1zThe SQL step %s ended with an error.
# 346 %1zA step of the query plan has no step function.
# 350 %2zOUTOBS stopped the deletion after %ld rows.
# 351 %1zThe input of the DELETE step does not deliver a row id first.
# 352 %1zThe DELETE step does not serve action %d.
# 354 %1zArgument %d of function %.*s is not valid.
# 355 %2zFunction %.*s was given a value it cannot use; its result is missing.
# 356 The expression stops at a subquery at stack depth %d.
# 358 %1zThe expression ended with %d values on the stack instead of one.
# 359 %1zAn IN list could not be evaluated.
# 360 %1zThe expression interpreter cannot evaluate an operator of code %d.
# 363 %1zThe expression interpreter cannot load a leaf of code %d.
# 365 %1zAn IN list element of code %d is not a value or a range of two values of one kind.
# 369 Value pushed on resuming after the subquery:
# 370 Leaf loaded, stack depth %d:
# 371 Applying %.*s at stack depth %d to %d operands of width %d.
# 372 Result of the operator:
# 373   Stack entry:
# 374     a missing number
# 375     the number %.17g
# 376     %d characters: '%.*s'
# 377 %1zThe SQL filter step was resumed with the unknown resume point %d.
# 378 The SQL filter step was sent action %d, which it does not serve; nothing was done.
# 379 %2zOUTOBS stopped the insertion after %ld rows.
# 380 %3zThe rows inserted so far are being deleted again.
# 381 %1zThe INSERT step does not serve action %d.
# 382 %1zThe SQL merge join step was resumed with the unknown resume point %d.
# 383 %1zThe SQL merge join step cannot start its runs again from their first page.
# 384 %1zThe SQL merge join step was asked for a row in the unknown state %d.
# 385 %1zThe SQL merge join step cannot read its outer run again from its first page.
# 386 %1zThe next outer page of a key group of the SQL merge join step is missing or empty.
# 387 %1zThe SQL merge join step has no page to go on writing its outer run.
# 388 %1zThe next outer page is missing in the SQL merge join step's scan of unmatched rows.
# 389 The SQL merge join step was asked about the key group of input %d, which it does not have.
# 390 %1zThe SQL merge join step was given the join flag %d, which is no join kind.
# 391 %1zA row of the %s input of the SQL merge join step does not fit in a page.
# 392 The SQL merge join step was sent action %d, which it does not serve; nothing was done.
# 393 %1zThe SQL merge join step cannot start its outer run again for a new group pair.
# 394 %1zThe SQL nested-loop join step was resumed with the unknown resume point %d.
# 395 %1zThe SQL nested-loop join step cannot start its runs again from their first page.
# 396 %1zThe SQL nested-loop join step was asked for a row in the unknown state %d.
# 397 %1zThe SQL nested-loop join step cannot read its outer run again from its first page.
# 399 %1zThe next outer page of the SQL nested-loop join step is missing or empty.
# 400 %1zThe SQL nested-loop join step has no page to go on writing its outer run.
# 402 %1zThe next outer page is missing in the SQL nested-loop join step's scan of unmatched rows.
# 403 %1zA row of the outer input of the SQL nested-loop join step does not fit in a page of %ld usable bytes.
# 404 The SQL nested-loop join step was sent action %d, which it does not serve; nothing was done.
# 405 %1zThe SQL nested-loop join step was given the join flag %d, which is no join kind.
# 406 %1zThe SQL nested-loop join step cannot start its runs again from their first page when pairing starts.
# 407 %1zA row of the inner input of the SQL nested-loop join step does not fit in a page of %ld usable bytes.
# 409 sqxdcre: a dictionary of key length %ld and data length %ld cannot be made.
# 452 Work memory page taken by step %d: %p
# 453 Work memory page given back by step %d: %p
# 454 The work memory page %p is not in memory; it is not freed.
# 455 Step %d did not give back a work memory page.
# 456 Work memory slot %d is not reserved (bitmap byte %d at index %ld of the bitmap %p).
# 458 %1zThe SQL INTERSECT step was resumed with the unknown resume point %d.
# 463 %1zThe SQL INTERSECT step was sent action %d, which it does not serve.
# 464 %1zThe SQL OUTER UNION step was resumed with the unknown resume point %d.
# 465 The SQL OUTER UNION step was sent action %d, which it does not serve; nothing was done.
# 466 %1zThe SQL row repetition step was resumed with the unknown resume point %d.
# 467 %1zThe SQL row repetition step cannot test a condition.
# 468 The SQL row repetition step was sent action %d, which it does not serve; nothing was done.
# 470 %2zOUTOBS stopped the output after %ld rows.
# 476 The SQL select step was sent action %d, which it does not serve; nothing was done.
# 477 %1zThe SQL sort step was resumed with the unknown resume point %d.
# 479 %1zThe SQL sort step collected %ld rows, but the sort gave back %ld.
# 480 The SQL sort or distinct step was sent action %d, which it does not serve; nothing was done.
# 481 %2zINOBS stopped the reading of table %.8s.%.*s (alias %.*s) after %ld rows.
# 482 %1zA column of kind %d cannot be read by an SQL table scan.
# 483 The WHERE clause handed to the engine of table %.*s:
# 484 The SQL table scan was sent action %d, which it does not serve; nothing was done.
# 485 %1zA row of %ld bytes does not fit in a page of %ld usable bytes of the SQL spool step.
# 486 %1zThe SQL spool step has pre-condition assignments, which it does not run.
# 487 %1zThe SQL spool step has a condition, which it does not evaluate.
# 488 %1zThe SQL spool step has output assignments, which it does not run.
# 489 The SQL spool step was sent action %d, which it does not serve; nothing was done.
# 490 %1zAn ANY comparison with a subquery gave the unexpected answer %d.
# 491 %1zAn ALL comparison with a subquery gave the unexpected answer %d.
# 492 %1zA quantified comparison of the unknown kind %d cannot be evaluated.
# 493 The SQL quantified comparison step was sent action %d, which it does not serve; nothing was done.
# 494 %1zA subquery that must give one value gave more than one row.
# 495 Correlation values:
# 496 %1zA row of an IN subquery could not be kept.
# 497 The correlation values are %schanged.
# 498 %1zThe rows kept for an IN subquery could not be cleared.
# 499 The SQL subquery step was sent action %d, which it does not serve; nothing was done.
# 500 %2zThe summary function %.*s overflowed; its value is missing.
# 501 %1zThe dictionary of values that the query keeps could not be made.
# 502 %1zA value could not be kept in a dictionary of the query.
# 503 %1zThe probability of the T statistic came out as %G, outside 0 to 1.
# 504 %1zThe summary function code %d is not known.
# 505 %1zA dictionary of the query could not be emptied.
# 506 %1zA dictionary of the query could not be closed.
# 508 %1zThe SQL grouped summary step was resumed while remerging with the unknown resume point %d.
# 509 %1zThe SQL grouped summary step was resumed with the unknown resume point %d.
# 510 The SQL grouped summary step was sent action %d, which it does not serve; nothing was done.
# 511 %1zThe SQL summary step was resumed while remerging with the unknown resume point %d.
# 512 %1zThe SQL summary step was resumed with the unknown resume point %d.
# 513 The SQL summary step was sent action %d, which it does not serve; nothing was done.
# 514 %1zThe SQL UNION ALL step was resumed with the unknown resume point %d.
# 515 %1zThe SQL UNION ALL step was sent action %d, which it does not serve.
# 517 %1zThe SQL distinct step was resumed with the unknown resume point %d.
# 518 %1zSort key %d does not lie within the row of its step: offset %ld, length %d, type %d, row of %ld bytes.
# 519 %1zKey %d of the distinct step is not a column of its row; the plan is not valid.
# 520 %2zOUTOBS stopped the update after %ld rows.
# 521 %3zThe rows updated so far are getting their old values back.
# 522 %1zThe input of the UPDATE step does not deliver a row id first.
# 523 %1zThe UPDATE step does not serve action %d.
# 524 %3zNo rows were selected.
# 525 %3zNo rows were inserted into %8b.%.*s.
# 526 %3zNo rows were deleted from %8b.%.*s.
# 527 %3zNo rows were updated in %8b.%.*s.
# 528 %3zTable %s.%.*s was created with %d columns.
# 529 %3zTable %s.%.*s has been altered: it has %d columns.
# 530 %1zAssignment %d of an evaluation list failed with %d.
# 531 Step %d of scope %d, parent step %d:
# 532 row length %ld
# 533 column %.*s: source %d, offset %ld, length %d, type %d, row offset %ld
# 534 %1z%s: the sort was asked with %ld records of %ld bytes and %d keys.
# 535 %1zA row of %ld bytes does not fit in a work page of %ld bytes.
# 536 %1zThe next page of sorted rows could not be read.
# 537 %ld sorted rows were read of %ld.
# 538 value %G
# 539 value '%.*s'
# 541 %1zNo further work page could be had for the sorted rows.
# 542 %.*s:
# 543 %G
# 544 '%.*s'
# 545 %1zThe SQL EXCEPT step was resumed with the unknown resume point %d.
# 550 %1zThe SQL EXCEPT step was sent action %d, which it does not serve.
# 551 %1zThe SQL index join step was resumed with the unknown resume point %d.
# 553 The SQL index join step was sent action %d, which it does not serve; nothing was done.
# 554 .%*s #%d)
# 555 *** The tree is deeper than can be drawn; the levels below are left out. ***
# 556 %*s%*s(null)
# 557 (%g)
# 558 ('%*s' length %d)
# 560 (%d)
# 561 (jds=%d tagfrom=%d flags=%d)
# 562 (%*s%d.%d)
# 563 (%*s)
# 564 %*s%*s%*s
# 566 info=<0x%p>
# 567 type=%d
# 568 tag=%ld
# 570 (%c:
# 572 %*s #%d
# 573 stat=%d distinct=%d of %*s arg=%d argdist=%d
# 574 sums=%d
# 575 flags=0x%x
# 576 at source=%d offset=%ld length=%d type=%d
# 577 %*s%*s%s
# 578   slot %d: page %p
# 579     holds page %d, dirty %s, dump-file slot %d
# 583 %1zThe first page of the rows to sort could not be read.
# 585 %3zIndex %.*s of %.8s.%.*s is marked unusable; it is passed over.
# 586 %1zA comparison operand gives several values where one is needed.
# 587 %3zEvery GROUP BY item refers to an enclosing query; the GROUP BY clause is dropped.
# 588 %3zGROUP BY items that refer to an enclosing query are dropped.
# 589 %2zColumn %.*s matches several select items; the first is used.
# 590 %3zA CASE without ELSE yields a missing value when no WHEN applies.
# 592 %1zA page of rows spooled by the SQL spool step cannot be read back.
# 595 %3z1 row was inserted into %8b.%.*s.
# 596 %3z1 row was deleted from %8b.%.*s.
# 597 %3z1 row was updated in %8b.%.*s.
# 598 %3z%ld rows were inserted into %8b.%.*s.
# 599 %3z%ld rows were deleted from %8b.%.*s.
# 600 %3z%ld rows were updated in %8b.%.*s.
# 601 %1zNo temporary name is free to rewrite %s.%.*s.
# 602 A work memory page could not be saved in or read from the dump file.
# 603 %1zNo further work memory page could be had for the rows of the change.
# 604 %1zTen failures while taking the inserted rows back: the undo stops and the other rows stay.
# 605 %1zTen failures while restoring the updated rows: the undo stops and the other rows keep their new values.
# 607 %1zTable %s.%.*s does not exist.
# 609 %1zTable %s.%.*s does not exist or is not a table.
# 610 %1zThe new column %.*s has no type.
# 611 %3zTable %8b.%.*s is defined as:
# 612 %1z%8b.%.*s is a member of type %8b, not a table; it is not described.
# 613 %1z%8b.%.*s is not an SQL view; it is not described.
# 617 (%*s as %*s number %d)
# 618 %1zDICTIONARY.%.*s cannot be the table of an UPDATE, DELETE or INSERT.
# 619 %1zDICTIONARY.%.*s is not a DICTIONARY table.
# 622 %3zA join without equality conditions is carried out by pairing every row of one table with every row of the other.
# 623 %1zIndex %.*s names no column.
# 624 %1zThe pass-through driver %.*s cannot be loaded.
# 625 %1zCONNECT TO %.*s AS %.*s: a connection of that name is open already.
# 626 %2zThe column names given for pass-through table %.*s do not match its columns in number.
# 627 %3zThe SQL planner chooses a join method of its own kind.
# 628 %1zThe SQL hash join step was resumed with the unknown resume point %d.
# 630 The SQL hash join step was sent action %d, which it does not serve; nothing was done.
# 631 The INTO clause of a view definition is ignored.
# 632 %3zDICTIONARY.%.*s is defined as:
# 634 %1zNo pass-through connection is named %.*s.
# 635 %1zColumn %.*s of the declared sort order of the table is not among the columns read.
# 636 %1zThe rows of table %.8s.%.*s (alias %.*s) are not in the order the table declares.
# 637 %1zThe following columns were not found as CALCULATED columns:
# 638 %1zUSER cannot stand in GROUP BY or ORDER BY.
# 639 %1zUSER has no value: the connection has no user.
# 657 %1zThe query of an INSERT cannot refer to columns of an enclosing query.
# 658 %1zColumn %.*s is such a reference.
# 661 %1zThe undo policy REQUIRED cannot be met for this table: the statement stops before changing it.
# 662 %2zThe %s statement cannot be undone: rows that fail are reported and the others are changed.
# 665 %2zINOBS stopped the reading of the pass-through query of connection %.*s after %ld rows.
# 666 %2zColumn %.*s (%.*s in the database) had %ld values cut short.
# 667 %1zThe rows of table %.8s.%.*s are not in the order the table declares.
# 668 %2zFunction %.*s gave a missing result.
# 669 %1zEXECUTE does not run a query: read its rows through CONNECTION TO.
# 670 %1zCONNECTION TO needs a query, a text that begins with SELECT.
# 671 %3zThe SQL planner chooses a hash join.
# 672 %1zThe table cannot be opened for %s.
# 673 %1z%s
# 674 inserted
# 675 to be added to
# 676 updated
# 677 to be changed in
# 678 %ld row was
# 679 %ld rows were
# 680 %8b.%.*s:
# 681 %ld row was
# 682 %ld rows were
# 683 rejected and
# 684 %ld row was
# 685 %ld rows were
# 686 .
# 687 %1zThe SQL hash join step cannot write or read back a page of its partitions, its stash or its overflow member.
# 688 %1zA row of the SQL hash join step does not fit in a page of its partitions or its stash.
# 689 %3zNOFORCEINDEX is in effect: an index drives a join only when it reads few of the table's rows.
# 693 %1zA query with DISTINCT cannot be ordered by a column that is not in its select list.
# 694 %3zThe changes made to the table by the statement have been abandoned.
# 701 %3zReport of the parallel block:
# 702 %3zStatement: %s
# 703 %3z  It succeeded.
# 704 %1z  It failed.
# 706 %3z%d statements: %d succeeded, %d failed.
# 707 %s
# 708 The error lies in this %s:
# 709 SELECT list FROM tables [WHERE condition] [GROUP BY values] [HAVING condition] [ORDER BY keys]
# 710 INSERT INTO table [(columns)] VALUES (values) | query | SET column = value, ...
# 711 UPDATE table SET column = value, ... [WHERE condition]
# 712 DELETE FROM table [WHERE condition]
# 713 CREATE TABLE name (column definitions) | LIKE table | AS query
# 714 DROP TABLE name, ...
# 715 CREATE [UNIQUE] INDEX name ON table (columns)
# 716 DROP INDEX name, ... FROM table
# 717 LOAD TABLE name ...
# 718 COPY TABLE name ...
# 719 LIBREF name engine 'path' [options]
# 720 CONTENTS of a library or table
# 721 SET OPTION name = value, ... | RESET
# 722 The statements are nested too deeply to name them all.
# 723 %1zThe options statement has a root node of code %d, not the options node.
# 724 %1zAn item of code %d in the options statement is neither an option name nor an assignment.
# 725 %1zUnknown option %.*s.
# 726 %1z%d values were given to option %.*s, which takes from %d to %d.
# 727 %1zA value of node code %d was given to option %.*s, which takes node code %d.
# 728 %1zUNDOPOLICY %.*s is not REQUIRED, NONE or OPTIONAL.
# 729 %1zOption code %d has no effect and is refused.
# 730 %1zCONNECT TO cannot run inside a parallel block.
# 731 %3zThe grouped query is handed to the table engine.
# 732 %2zUnknown SQL grammar %.*s; the grammar is not changed.
# 733 %1zThe value of option %.*s is longer than %d characters.
# 734 %1zRow %ld of the VALUES list could not be inserted.
# 740 %1zThe file name '%.*s' of a FILEREF statement must be one name within the library's directory.
# 741 %1zThe file %.*s does not lie within the directory of library %.8s.
# 742 %1zConnection %.*s is read by an open query and stays connected.
# 743 %1zColumn %.*s of the pass-through query is %d bytes long, but its place in the row holds %ld.
# 744 %1zLibrary %8b is not assigned.
# 745 %1zTable %.*s does not exist.
# 746 %1zTable %.*s is named without its library, and no default library is assigned.
# 760 %2zThe %s statement is taken back when it fails, but not when the server ends abruptly (a crash or a kill): the rows it changed up to then stay changed.
