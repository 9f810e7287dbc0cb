; Message group 9.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 4 The fileref is not assigned.
# 6 File not found.
# 11 Unknown device type.
# 12 No length given, or the request is too long.
# 14 Invalid fileref name.
# 15 Invalid open mode, or output to a list or a member.
# 16 Only directories are accepted here, or the file name is not valid.
# 17 No physical name, or an argument is not valid.
# 18 The seek missed: not on a record boundary.
# 19 The record format or its modifier is not acceptable.
# 20 Record number 0 does not exist.
# 21 Not a directory, or the file type is not accepted.
# 22 The location is not acceptable.
# 23 Unknown option keyword.
# 24 The option value is not acceptable.
# 25 The file is in use by another open.
# 26 A host error occurred.
# 28 The host's open-file limit is reached.
# 29 Permission denied, or the file lies outside the allowed directories.
# 30 The file could not be deleted, or it is not a disk file.
# 32 Read from a file open for output.
# 35 Write to a file open for input.
# 36 The fileref still has open files.
# 37 Invalid file handle.
# 42 No access method of that name.
