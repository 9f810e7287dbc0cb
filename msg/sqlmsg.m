; Message group 3.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 5 Timing of %s: CPU %ld ms, elapsed %ld ms, I/O %ld, page faults %ld.
# 132 The SQL parser met an internal fault.
# 133 The statement uses an SQL construct that is not supported.
# 134 A name in the statement is too long.
# 135 The SQL parser has not been initialized.
# 136 A text in the statement is too long, or memory ran out.
# 137 Syntax error in the SQL statement.
# 138 A number in the statement is not valid.
# 173 A statement was started while the previous one was not ended.
# 304 Column %*s is known both with and without its table; the two are taken as one.
# 305 Symbol %p %*s %*s var=%d u=%p tag=%d type=%d leng=%d
# 311 A tree traversal was still running at the end of the statement (stack top %d).
# 707 %s
# 708 The error lies in this %s:
# 709 SELECT list FROM tables [WHERE condition] [GROUP BY values] [HAVING condition] [ORDER BY keys]
# 710 INSERT INTO table [(columns)] VALUES (values) | query | SET column = value, ...
# 711 UPDATE table SET column = value, ... [WHERE condition]
# 712 DELETE FROM table [WHERE condition]
# 713 CREATE TABLE name (column definitions) | LIKE table | AS query
# 714 DROP TABLE name, ...
# 715 CREATE [UNIQUE] INDEX name ON table (columns)
# 716 DROP INDEX name, ... FROM table
# 717 LOAD TABLE name ...
# 718 COPY TABLE name ...
# 719 LIBREF name engine 'path' [options]
# 720 CONTENTS of a library or table
# 721 SET OPTION name = value, ... | RESET
# 722 The statements are nested too deeply to name them all.
