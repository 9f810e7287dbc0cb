; Message group 0.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 805 %2zThe compressed data would not be smaller than the original.
# 806 %1zThe data is corrupt or cut short, or the request is not valid.
