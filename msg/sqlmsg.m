; Message group 3.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 5 Timing of %s: CPU %ld ms, elapsed %ld ms, I/O %ld, page faults %ld.
# 132 The SQL parser met an internal fault.
# 133 The statement uses an SQL construct that is not supported.
# 134 A name in the statement is too long.
# 135 The SQL parser has not been initialized.
# 136 A text in the statement is too long, or memory ran out.
# 137 Syntax error in the SQL statement.
# 138 A number in the statement is not valid.
# 166 %3zTable %s.%.*s was created with %ld rows and %d columns.
# 173 A statement was started while the previous one was not ended.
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
# 203 The tree before planning:
# 205 The tree after the UPDATE step was made:
# 206 The tree after the step walk, with summaries to merge back:
# 207 The tree after the subquery walk:
# 208 The tree after planning:
# 209 A symbol to locate in the plan is missing.
# 210 A symbol was to be located without a step.
# 217 An item of kind %d in a step's output list is not a symbol.
# 218 %1zAn item of kind %d in a step's assignment list is neither an assignment nor a symbol.
# 219 The step has %d temporaries.
# 225 make_outer: left operand tag %ld, outer tag %ld.
# 246 The statement before the semantic pre-pass:
# 247 The statement after the semantic pre-pass:
# 248 %1zA statement can refer to at most %d tables and DICTIONARY tables.
# 260 %1zTable %8b.%.*s has no columns.
# 275 Data set %8b.%.*s opened for %s.
# 304 Column %*s is known both with and without its table; the two are taken as one.
# 305 Symbol %p %*s %*s var=%d u=%p tag=%d type=%d leng=%d
# 311 A tree traversal was still running at the end of the statement (stack top %d).
# 313 sqwget: a node of code %d has no children.
# 314 sqltgff: the source list is missing or is not a FROM node.
# 315 sqlsetx: a node of code %d has no spare slot.
# 316 sqlgetx: a node of code %d has no spare slot.
# 320 sqlmem: %ld bytes of statement memory were asked for.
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
# 341 %3zThe query was interrupted.
# 342 %2zThe query was stopped by the LOOPS limit after %ld actions.
# 343 %1zThe SQL step %s ended with an error.
# 346 %1zA step of the query plan has no step function.
# 409 sqxdcre: a dictionary of key length %ld and data length %ld cannot be made.
# 452 Work memory page taken by step %d: %p
# 453 Work memory page given back by step %d: %p
# 454 The work memory page %p is not in memory; it is not freed.
# 455 Step %d did not give back a work memory page.
# 456 Work memory slot %d is not reserved (bitmap byte %d at index %ld of the bitmap %p).
# 481 %2zINOBS stopped the reading of table %.8s.%.*s (alias %.*s) after %ld rows.
# 482 %1zA column of kind %d cannot be read by an SQL table scan.
# 483 The WHERE clause handed to the engine of table %.*s:
# 484 The SQL table scan was sent action %d, which it does not serve; nothing was done.
# 528 %3zTable %s.%.*s was created with %d columns.
# 531 Step %d of scope %d, parent step %d:
# 532 row length %ld
# 533 column %.*s: source %d, offset %ld, length %d, type %d, row offset %ld
# 538 value %G
# 539 value '%.*s'
# 542 %.*s:
# 543 %G
# 544 '%.*s'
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
# 602 A work memory page could not be saved in or read from the dump file.
# 617 (%*s as %*s number %d)
# 619 %1zDICTIONARY.%.*s is not a DICTIONARY table.
# 631 The INTO clause of a view definition is ignored.
# 635 %1zColumn %.*s of the declared sort order of the table is not among the columns read.
# 636 %1zThe rows of table %.8s.%.*s (alias %.*s) are not in the order the table declares.
# 667 %1zThe rows of table %.8s.%.*s are not in the order the table declares.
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
