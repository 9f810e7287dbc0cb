; Message group 0.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 807 Host support could not obtain memory.
# 808 A host-support system call failed.
