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
# 341 %3zThe query was interrupted.
# 342 %2zThe query was stopped by the LOOPS limit after %ld actions.
# 343 %1zThe SQL step %s ended with an error.
# 346 %1zA step of the query plan has no step function.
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
# 617 (%*s as %*s number %d)
# 619 %1zDICTIONARY.%.*s is not a DICTIONARY table.
# 631 The INTO clause of a view definition is ignored.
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
# 732 %2zUnknown SQL grammar %.*s; the grammar is not changed.
# 733 %1zThe value of option %.*s is longer than %d characters.
