; Message group 0.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 805 Compressed data would not be smaller than the original.
# 806 Invalid or corrupt data, or an invalid request.
# 807 Out of memory.
# 808 A system call failed or a limit was exceeded.
# 814 Locale name too long or environment record too small.
# 815 Unable to make the ASCII transcoding pipeline.
# 816 Encoding or locale not supported by national language support.
# 817 Unable to transcode the locale name.
# 819 Invalid case table or sort sequence file.
# 820 Invalid value or table cut short in a locale file.
# 821 Empty element in RYXO_NLSPATH.
# 822 Invalid sort sequence file.
# 826 Unable to load the national language support library.
# 831 The national language support library failed to make a string manager.
# 639 The request identifier is not served.
# 676 Out of memory in the server.
# 693 A socket operation failed.
# 694 Unable to start the client thread.
# 730 No free port in the configured port range.
