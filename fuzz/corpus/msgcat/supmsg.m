; Message group 4.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 1 Unable to create a memory pool.
# 2 No memory pool was given.
# 14 The key is already present.
# 49 The gate is posted.
# 52 A character is not a hexadecimal digit, or a zoned decimal field is not valid.
# 64 Libref %s is not assigned.
# 65 Libref %s has open members and cannot be deassigned.
# 100 Option %s is not valid.
# 101 Option %s is not recognized.
# 102 The value of option %s is not valid.
# 159 Internal error in code generation.
