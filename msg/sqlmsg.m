; Message group 3.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 5 Timing of %s: CPU %ld ms, elapsed %ld ms, I/O %ld, page faults %ld.
# 166 %3zTable %s.%.*s was created with %ld rows and %d columns.
# 173 A statement was started while the previous one was not ended.
# 311 A tree traversal was still running at the end of the statement (stack top %d).
# 313 sqwget: a node of code %d has no children.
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
