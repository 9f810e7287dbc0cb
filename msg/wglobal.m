; Message group 1.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 3 Memory or the message catalog was not available, or a number did not fit its field.
