; Message group 4.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 1 Unable to create a memory pool.
# 2 No memory pool was given.
# 7 %s is not supported by engine %s.
# 8 Update is not granted for %s.
# 12 Part given after completion, or no data set given.
# 13 The key was built with an incomplete mapping, or a get came before a selection.
# 14 The key is already present.
# 15 The key has too many parts.
# 16 Values are missing for input without a buffer.
# 39 Column %s was not found in %s.
# 40 The operation is not allowed in the open mode of %s.
# 41 The new name is already the name of another column.
# 42 The new name is already the name of a composite index.
# 44 There is no current record.
# 45 The data set to rewind is empty.
# 46 No record has been read yet, or there is no output buffer.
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
# 103 The view member cannot be read: it is damaged or shorter than its header says.
# 104 The member holds no SQL view header.
# 107 The changed row does not satisfy the conditions of the query it was written through.
# 109 A view refers to itself, or one statement expands the same view more than 10 times.
# 112 The SQL statement has errors and was not run.
# 113 Only a query can be prepared on this connection: run other statements with execute.
# 114 A query cannot be executed: prepare it and fetch its rows.
# 115 The query's INTO clause is ignored.
# 120 %s cannot be opened for output or update: %s has the same name.
# 121 The statement was stopped after an earlier failure; the messages before this one tell why.
# 123 A numeric operand is needed.
# 124 A character operand is needed.
# 125 The operands are of mixed kinds: numeric and character.
# 126 No memory for the result of the function.
# 127 The concatenation is longer than 32767 characters.
# 132 The WHERE clause was not accepted.
# 143 The function is not allowed in a WHERE clause.
# 144 The function has too few arguments.
# 145 The function has too many arguments.
# 146 An argument of the function must be character.
# 147 An argument of the function must be numeric.
# 149 The width of the format is out of range.
# 150 The number of decimals of the format is out of range.
# 151 A character format cannot be applied to a numeric value.
# 152 A numeric format cannot be applied to a character value.
# 153 The informat cannot be applied to a numeric value.
# 156 Some rows could not be inserted; the others were.
# 157 Some rows could not be updated; the others were.
# 159 Internal error in code generation.
# 160 A missing value was refused.
