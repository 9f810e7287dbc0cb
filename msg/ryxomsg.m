; Message group 0.  Lines that begin with "#" start a message (an explicit
; number, then the text), lines that begin with "!" continue it; others are
; ignored.
# 814 The NLS locale name is too long or not valid.
# 815 National language support could not be started.
# 816 The encoding or locale is not supported by national language support.
# 817 The NLS locale name could not be transcoded.
# 819 The NLS case table file is not valid.
# 820 The NLS locale file holds a value that is not a number, or too few values.
# 821 RYXO_NLSPATH is not valid.
# 822 The NLS sort sequence file is not valid.
# 826 The NLS library could not be loaded.
# 831 The NLS library could not make a string manager.
