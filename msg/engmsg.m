; Message group 2.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 280 Libref %s is assigned to engine %s with physical name %s.
# 291 The server %s cannot be reached; the log tells why.
# 292 The server %s refused the login of the library's USER and PASSWORD.
# 293 The connection to the server %s broke, or it sent a reply that cannot be read.
# 294 A library on another server needs its port (SERV or PORT), USER and PASSWORD.
