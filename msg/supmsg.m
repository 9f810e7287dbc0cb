; Message group 4.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 1 Unable to create a memory pool.
# 2 No memory pool was given.
# 7 %s is not supported by engine %s.
# 8 Update is not granted for %s.
# 14 The key is already present.
# 39 Column %s was not found in %s.
# 40 The operation is not allowed in the open mode of %s.
# 41 The new name is already the name of another column.
# 42 The new name is already the name of a composite index.
# 47 A record of %s could not be deleted: it was set to missing and rewritten instead.
# 49 The gate is posted.
# 52 A character is not a hexadecimal digit, or a zoned decimal field is not valid.
# 62 %s cannot be written: view %s is read-only.
# 63 View %s is read-only and cannot be updated.
# 64 Libref %s is not assigned.
# 65 Libref %s has open members and cannot be deassigned.
# 100 Option %s is not valid.
# 101 Option %s is not recognized.
# 102 The value of option %s is not valid.
# 120 %s cannot be opened for output or update: %s has the same name.
# 159 Internal error in code generation.
