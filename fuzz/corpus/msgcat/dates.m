; Message group 8.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 32 January February March April May June July August September October November December
# 33 JAN FEB MAR APR MAY JUN JUL AUG SEP OCT NOV DEC
# 34 Sunday Monday Tuesday Wednesday Thursday Friday Saturday
