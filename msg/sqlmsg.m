; Message group 3.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 5 Timing of %s: CPU %ld ms, elapsed %ld ms, I/O %ld, page faults %ld.
# 173 A statement was started while the previous one was not ended.
# 304 Column %*s is known both with and without its table; the two are taken as one.
# 305 Symbol %p %*s %*s var=%d u=%p tag=%d type=%d leng=%d
# 311 A tree traversal was still running at the end of the statement (stack top %d).
