; Message group 3.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 5 Timing of %s: CPU %ld ms, elapsed %ld ms, I/O %ld, page faults %ld.
# 173 A statement was started while the previous one was not ended.
# 246 The statement before the semantic pre-pass:
# 247 The statement after the semantic pre-pass:
# 311 A tree traversal was still running at the end of the statement (stack top %d).
# 631 The INTO clause of a view definition is ignored.
