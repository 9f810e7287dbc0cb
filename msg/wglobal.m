; Message group 1.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 1 No more substitution strings are stored.
# 3 Memory or the message catalog was not available.
# 5 A thread service or queue operation failed.
# 11 The operation is not supported.
# 14 An argument is not valid.
# 45 Appending records
