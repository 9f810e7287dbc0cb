; Message group 2.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 280 Libref %s is assigned to engine %s with physical name %s.
