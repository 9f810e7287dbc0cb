; Message group 1.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 1 No more substitution strings are stored.
# 3 Memory or the message catalog was not available.
# 4 No space left while writing the file.
# 5 A thread service or queue operation failed.
# 8 The fixed or variable record format is not available on that device.
# 9 A temporary file could not be read, or the index a lookup needs was not found.
# 11 The operation is not supported.
# 14 An argument is not valid.
# 15 The request was stopped by an arithmetic fault or an internal error; the log tells which.
# 45 Appending records
# 48 The format catalog or its entry is missing.
# 60 The format catalog is damaged: a header or record is unreadable.
# 62 The format catalog is damaged: a range record is missing, too long or wrong.
# 64 The format catalog is damaged: a label record is missing, too long or wrong.
# 80 A label names a format that is not known.
