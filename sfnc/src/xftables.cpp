// The three static tables of the registry: the built-in functions, the
// built-in formats and informats, and the rows behind the default format
// codes.  Both named tables are in ascending byte order of their
// blank-padded names and end with a blank row.
#include "fnc.h"
#include "xf.h"
#include "zfm.h"
#include "zfmt.h"

// A handler as the tables keep it: the shape is chosen from the row.
#define XF_FP(f) ((u_igfptr)(void (*)(void))(f))

// clang-format off
const FNCTBL_ENT fnc_table[XF_NFNC + 1] = {
    {"ABS     ", XF_FP(fncabs), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 1
    {"ADDR    ", XF_FP(fncaddr), 1, 1, "b       ", "r       ", 0x0, 0x3},  // 2
    {"ARCOS   ", XF_FP(fncacos), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 3
    {"ARSIN   ", XF_FP(fncasin), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 4
    {"ATAN    ", XF_FP(fncatan), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 5
    {"BAND    ", XF_FP(fncband), 2, 2, "rr      ", "r       ", 0x0, 0x9},  // 6
    {"BETAINV ", XF_FP(fncbinv), 3, 3, "rrr     ", "r       ", 0x0, 0x49},  // 7
    {"BLSHIFT ", XF_FP(fncblsh), 2, 2, "rr      ", "r       ", 0x0, 0x9},  // 8
    {"BNOT    ", XF_FP(fncbnot), 1, 1, "r       ", "r       ", 0x0, 0x1},  // 9
    {"BOR     ", XF_FP(fncbor), 2, 2, "rr      ", "r       ", 0x0, 0x9},  // 10
    {"BRSHIFT ", XF_FP(fncbrsh), 2, 2, "rr      ", "r       ", 0x0, 0x9},  // 11
    {"BXOR    ", XF_FP(fncbxor), 2, 2, "rr      ", "r       ", 0x0, 0x9},  // 12
    {"BYTE    ", XF_FP(fncbyte), 1, 1, "r       ", "c       ", 0x82, 0x1},  // 13
    {"CEIL    ", XF_FP(fncceil), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 14
    {"CINV    ", XF_FP(fnccinv), 2, 3, "rrr     ", "r       ", 0x0, 0x49},  // 15
    {"COLLATE ", XF_FP(fnccoll), 1, 3, "rrr     ", "c       ", 0x20a, 0x49},  // 16
    {"COMPBL  ", XF_FP(fnccmpb), 1, 1, "c       ", "c       ", 0xa, 0x2},  // 17
    {"COMPOUND", XF_FP(fnccomp), 4, 4, "rrrr    ", "r       ", 0x0, 0x249},  // 18
    {"COMPRESS", XF_FP(fnccmpr), 1, 2, "cc      ", "c       ", 0x12, 0x12},  // 19
    {"COS     ", XF_FP(fnccos), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 20
    {"COSH    ", XF_FP(fnccosh), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 21
    {"CSS     ", XF_FP(fnccss), 2, 0, "rrr     ", "r       ", 0x0, 0x49},  // 22
    {"CV      ", XF_FP(fnccv), 2, 0, "rrr     ", "r       ", 0x0, 0x49},  // 23
    {"DACCDB  ", XF_FP(fncdcb), 4, 4, "rrrr    ", "r       ", 0x0, 0x249},  // 24
    {"DACCDBSL", XF_FP(fncdcbs), 4, 4, "rrrr    ", "r       ", 0x0, 0x249},  // 25
    {"DACCSL  ", XF_FP(fncdcsl), 3, 3, "rrr     ", "r       ", 0x0, 0x49},  // 26
    {"DACCSYD ", XF_FP(fncdcsy), 3, 3, "rrr     ", "r       ", 0x0, 0x49},  // 27
    {"DACCTAB ", XF_FP(fncdctb), 3, 0, "rrrr    ", "r       ", 0x0, 0x249},  // 28
    {"DATE    ", XF_FP(fncdat), 0, 0, "n       ", "r       ", 0x0, 0x0},  // 29
    {"DATEJUL ", XF_FP(fncdatj), 1, 1, "r       ", "r       ", 0x0, 0x1},  // 30
    {"DATEPART", XF_FP(fncdatp), 1, 1, "r       ", "r       ", 0x0, 0x1},  // 31
    {"DATETIME", XF_FP(fncdatt), 0, 0, "n       ", "r       ", 0x0, 0x0},  // 32
    {"DAY     ", XF_FP(fncday), 1, 1, "r       ", "r       ", 0x0, 0x1},  // 33
    {"DCSS    ", XF_FP(fncdcss), 2, 0, "rrr     ", "r       ", 0x20, 0x49},  // 34
    {"DEPDB   ", XF_FP(fncdpb), 4, 4, "rrrr    ", "r       ", 0x0, 0x249},  // 35
    {"DEPDBSL ", XF_FP(fncdpbs), 4, 4, "rrrr    ", "r       ", 0x0, 0x249},  // 36
    {"DEPSL   ", XF_FP(fncdpsl), 3, 3, "rrr     ", "r       ", 0x0, 0x49},  // 37
    {"DEPSYD  ", XF_FP(fncdpsy), 3, 3, "rrr     ", "r       ", 0x0, 0x49},  // 38
    {"DEPTAB  ", XF_FP(fncdptb), 3, 0, "rrrr    ", "r       ", 0x0, 0x249},  // 39
    {"DEQUOTE ", XF_FP(fncdquo), 1, 1, "c       ", "c       ", 0x12, 0x2},  // 40
    {"DHMS    ", XF_FP(fncdhms), 4, 4, "rrrr    ", "r       ", 0x0, 0x249},  // 41
    {"DIF     ", nullptr, 2, 2, "nr      ", "r       ", 0x2404, 0x8},  // 42
    {"DIGAMMA ", XF_FP(fncdgam), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 43
    {"DIM     ", nullptr, 2, 3, "nbr     ", "r       ", 0x2004, 0x58},  // 44
    {"DMAX    ", XF_FP(fncdmax), 2, 0, "rrr     ", "r       ", 0x20, 0x49},  // 45
    {"DMEAN   ", XF_FP(fncdmea), 2, 0, "rrr     ", "r       ", 0x20, 0x49},  // 46
    {"DMIN    ", XF_FP(fncdmin), 2, 0, "rrr     ", "r       ", 0x20, 0x49},  // 47
    {"DRANGE  ", XF_FP(fncdrng), 2, 0, "rrr     ", "r       ", 0x20, 0x49},  // 48
    {"DSTD    ", XF_FP(fncdstd), 2, 0, "rrr     ", "r       ", 0x20, 0x49},  // 49
    {"DSTDERR ", XF_FP(fncdste), 2, 0, "rrr     ", "r       ", 0x20, 0x49},  // 50
    {"DSUM    ", XF_FP(fncdsum), 2, 0, "rrr     ", "r       ", 0x20, 0x49},  // 51
    {"DUSS    ", XF_FP(fncduss), 2, 0, "rrr     ", "r       ", 0x20, 0x49},  // 52
    {"DVAR    ", XF_FP(fncdvar), 2, 0, "rrr     ", "r       ", 0x20, 0x49},  // 53
    {"ERF     ", XF_FP(fncerf), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 54
    {"ERFC    ", XF_FP(fncerfc), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 55
    {"EXP     ", XF_FP(fncexp), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 56
    {"FINV    ", XF_FP(fncfinv), 3, 4, "rrrr    ", "r       ", 0x0, 0x249},  // 57
    {"FIPNAME ", XF_FP(fncfpn), 1, 1, "r       ", "c       ", 0xa, 0x1},  // 58
    {"FIPNAMEL", XF_FP(fncfpnl), 1, 1, "r       ", "c       ", 0xa, 0x1},  // 59
    {"FIPSTATE", XF_FP(fncfps), 1, 1, "r       ", "c       ", 0xa, 0x1},  // 60
    {"FLOOR   ", XF_FP(fncflr), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 61
    {"FNONMISS", XF_FP(fncfnon), 2, 0, "rrr     ", "r       ", 0x0, 0x49},  // 62
    {"FUZZ    ", XF_FP(fncfuzz), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 63
    {"GAMINV  ", XF_FP(fncgami), 2, 2, "rr      ", "r       ", 0x0, 0x9},  // 64
    {"GAMMA   ", XF_FP(fncgam), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 65
    {"HBOUND  ", nullptr, 2, 3, "nbr     ", "r       ", 0x2004, 0x58},  // 66
    {"HMS     ", XF_FP(fnchms), 3, 3, "rrr     ", "r       ", 0x0, 0x49},  // 67
    {"HOUR    ", XF_FP(fnchour), 1, 1, "r       ", "r       ", 0x0, 0x1},  // 68
    {"INDEX   ", XF_FP(fncndxs), 2, 2, "cc      ", "r       ", 0x0, 0x12},  // 69
    {"INT     ", XF_FP(fncint), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 70
    {"INTCK   ", XF_FP(fncick), 3, 3, "crr     ", "r       ", 0x0, 0x4a},  // 71
    {"INTNX   ", XF_FP(fncinx), 3, 4, "crrc    ", "r       ", 0x0, 0x44a},  // 72
    {"INTRR   ", XF_FP(fncinrr), 3, 0, "rrrr    ", "r       ", 0x0, 0x249},  // 73
    {"IRR     ", XF_FP(fncirr), 3, 0, "rrrr    ", "r       ", 0x0, 0x249},  // 74
    {"ISPEXEC ", XF_FP(fncispe), 1, 2, "bc      ", "r       ", 0x200, 0x13},  // 75
    {"ISPEXEC$", XF_FP(fncispe), 1, 2, "bc      ", "        ", 0x201, 0x13},  // 76
    {"ISPLINK ", XF_FP(fncispl), 1, 0, "cb      ", "r       ", 0x200, 0x1a},  // 77
    {"ISPLINK$", XF_FP(fncispl), 1, 0, "cb      ", "        ", 0x201, 0x1a},  // 78
    {"KURTOSIS", XF_FP(fnckurt), 4, 0, "rrrrr   ", "r       ", 0x0, 0x1249},  // 79
    {"LABEL$  ", nullptr, 2, 2, "bc      ", "        ", 0x2001, 0x13},  // 80
    {"LAG     ", nullptr, 2, 2, "nb      ", "b       ", 0x240e, 0x18},  // 81
    {"LBOUND  ", nullptr, 2, 3, "nbr     ", "r       ", 0x2004, 0x58},  // 82
    {"LEFT    ", XF_FP(fncleft), 1, 1, "c       ", "c       ", 0x12, 0x2},  // 83
    {"LENGTH  ", XF_FP(fnclng), 1, 1, "c       ", "r       ", 0x4000, 0x2},  // 84
    {"LGAMMA  ", XF_FP(fnclgam), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 85
    {"LOG     ", XF_FP(fnclg), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 86
    {"LOG10   ", XF_FP(fnclg10), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 87
    {"LOG2    ", XF_FP(fnclg2), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 88
    {"LOWCASE ", XF_FP(fnclowc), 1, 1, "c       ", "c       ", 0x4012, 0x2},  // 89
    {"MAX     ", XF_FP(fncmax), 2, 0, "rrr     ", "r       ", 0x0, 0x49},  // 90
    {"MDY     ", XF_FP(fncmdy), 3, 3, "rrr     ", "r       ", 0x0, 0x49},  // 91
    {"MEAN    ", XF_FP(fncmean), 1, 0, "rr      ", "r       ", 0x0, 0x9},  // 92
    {"MIN     ", XF_FP(fncmin), 2, 0, "rrr     ", "r       ", 0x0, 0x49},  // 93
    {"MINUTE  ", XF_FP(fncminu), 1, 1, "r       ", "r       ", 0x0, 0x1},  // 94
    {"MOD     ", XF_FP(fncmod), 2, 2, "rr      ", "r       ", 0x0, 0x9},  // 95
    {"MONTH   ", XF_FP(fncmon), 1, 1, "r       ", "r       ", 0x0, 0x1},  // 96
    {"MORT    ", XF_FP(fncmort), 4, 4, "rrrr    ", "r       ", 0x0, 0x249},  // 97
    {"N       ", XF_FP(fncn), 1, 0, "rr      ", "r       ", 0x0, 0x9},  // 98
    {"NETPV   ", XF_FP(fncntpv), 4, 0, "rrrrr   ", "r       ", 0x0, 0x1249},  // 99
    {"NMISS   ", XF_FP(fncnmis), 1, 0, "rr      ", "r       ", 0x0, 0x9},  // 100
    {"NPV     ", XF_FP(fncnpv), 4, 0, "rrrrr   ", "r       ", 0x0, 0x1249},  // 101
    {"ORDINAL ", XF_FP(fncord), 3, 0, "rrrr    ", "r       ", 0x0, 0x249},  // 102
    {"POISSON ", XF_FP(fncpoi), 2, 2, "rr      ", "r       ", 0x0, 0x9},  // 103
    {"PROBBETA", XF_FP(fncprb), 3, 3, "rrr     ", "r       ", 0x0, 0x49},  // 104
    {"PROBBNML", XF_FP(fncprbn), 3, 3, "rrr     ", "r       ", 0x0, 0x49},  // 105
    {"PROBCHI ", XF_FP(fncprc), 2, 3, "rrr     ", "r       ", 0x0, 0x49},  // 106
    {"PROBF   ", XF_FP(fncprf), 3, 4, "rrrr    ", "r       ", 0x0, 0x249},  // 107
    {"PROBGAM ", XF_FP(fncprg), 2, 2, "rr      ", "r       ", 0x0, 0x9},  // 108
    {"PROBHYPR", XF_FP(fncpfh), 4, 5, "rrrrr   ", "r       ", 0x0, 0x1249},  // 109
    {"PROBIT  ", XF_FP(fncpri), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 110
    {"PROBNEGB", XF_FP(fncprne), 3, 3, "rrr     ", "r       ", 0x0, 0x49},  // 111
    {"PROBNORM", XF_FP(fncprno), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 112
    {"PROBT   ", XF_FP(fncprt), 2, 3, "rrr     ", "r       ", 0x0, 0x49},  // 113
    {"QTR     ", XF_FP(fncqtr), 1, 1, "r       ", "r       ", 0x0, 0x1},  // 114
    {"QUOTE   ", XF_FP(fncquo), 1, 2, "cc      ", "c       ", 0xa, 0x12},  // 115
    {"RANGE   ", XF_FP(fncrang), 2, 0, "rrr     ", "r       ", 0x0, 0x49},  // 116
    {"RANK    ", XF_FP(fncrank), 1, 1, "c       ", "r       ", 0x0, 0x2},  // 117
    {"RANUNI  ", XF_FP(fncrnu), 1, 1, "r       ", "r       ", 0x400, 0x1},  // 118
    {"RANUNI$ ", XF_FP(fncrnu), 2, 2, "RR      ", "        ", 0x1, 0x2d},  // 119
    {"RECIP   ", XF_FP(fncrcp), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 120
    {"REPEAT  ", XF_FP(fncrep), 2, 2, "cr      ", "c       ", 0xa, 0xa},  // 121
    {"REVERSE ", XF_FP(fncrev), 1, 1, "c       ", "c       ", 0x12, 0x2},  // 122
    {"RIGHT   ", XF_FP(fncrght), 1, 1, "c       ", "c       ", 0x12, 0x2},  // 123
    {"ROUND   ", XF_FP(fncrnd), 1, 2, "rr      ", "r       ", 0x0, 0x9},  // 124
    {"SAVING  ", XF_FP(fncsav), 4, 4, "rrrr    ", "r       ", 0x0, 0x249},  // 125
    {"SECOND  ", XF_FP(fncsec), 1, 1, "r       ", "r       ", 0x0, 0x1},  // 126
    {"SIGN    ", XF_FP(fncsign), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 127
    {"SIGNUM  ", XF_FP(fncsgnu), 2, 2, "rr      ", "r       ", 0x0, 0x9},  // 128
    {"SIN     ", XF_FP(fncsin), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 129
    {"SINH    ", XF_FP(fncsinh), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 130
    {"SKEWNESS", XF_FP(fncskew), 3, 0, "rrrr    ", "r       ", 0x0, 0x249},  // 131
    {"SQRT    ", XF_FP(fncsqrt), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 132
    {"STD     ", XF_FP(fncstd), 2, 0, "rrr     ", "r       ", 0x0, 0x49},  // 133
    {"STDERR  ", XF_FP(fncstde), 2, 0, "rrr     ", "r       ", 0x0, 0x49},  // 134
    {"STFIPS  ", XF_FP(fncstf), 1, 1, "c       ", "r       ", 0x0, 0x2},  // 135
    {"STNAME  ", XF_FP(fncstn), 1, 1, "c       ", "c       ", 0xa, 0x2},  // 136
    {"STNAMEL ", XF_FP(fncstnl), 1, 1, "c       ", "c       ", 0xa, 0x2},  // 137
    {"STRIP   ", XF_FP(fncstrip), 1, 1, "c       ", "c       ", 0x12, 0x2},  // 138
    {"SUBSTR  ", XF_FP(fncsubs), 2, 3, "crr     ", "c       ", 0x12, 0x4a},  // 139
    {"SUBSTRN ", XF_FP(fncsubn), 2, 3, "crr     ", "c       ", 0x12, 0x4a},  // 140
    {"SUM     ", XF_FP(fncsum), 1, 0, "rr      ", "r       ", 0x0, 0x9},  // 141
    {"TAN     ", XF_FP(fnctan), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 142
    {"TANH    ", XF_FP(fnctanh), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 143
    {"TIME    ", XF_FP(fnctim), 0, 0, "n       ", "r       ", 0x0, 0x0},  // 144
    {"TIMEPART", XF_FP(fnctimp), 1, 1, "r       ", "r       ", 0x0, 0x1},  // 145
    {"TINV    ", XF_FP(fnctinv), 2, 3, "rrr     ", "r       ", 0x0, 0x49},  // 146
    {"TODAY   ", XF_FP(fncdat), 0, 0, "n       ", "r       ", 0x0, 0x0},  // 147
    {"TRANWRD ", XF_FP(fnctrnw), 3, 3, "ccc     ", "c       ", 0xa, 0x92},  // 148
    {"TRIGAMMA", XF_FP(fnctgam), 1, 1, "r       ", "r       ", 0x800, 0x1},  // 149
    {"TRIM    ", XF_FP(fnctrim), 1, 1, "c       ", "c       ", 0x12, 0x2},  // 150
    {"UPCASE  ", XF_FP(fncupc), 1, 1, "c       ", "c       ", 0x4012, 0x2},  // 151
    {"USS     ", XF_FP(fncuss), 2, 0, "rrr     ", "r       ", 0x0, 0x49},  // 152
    {"VAR     ", XF_FP(fncvar), 2, 0, "rrr     ", "r       ", 0x0, 0x49},  // 153
    {"VNAME$  ", nullptr, 2, 2, "bc      ", "        ", 0x2001, 0x13},  // 154
    {"WEEKDAY ", XF_FP(fncwkdy), 1, 1, "r       ", "r       ", 0x0, 0x1},  // 155
    {"YEAR    ", XF_FP(fncyear), 1, 1, "r       ", "r       ", 0x0, 0x1},  // 156
    {"ZIPFIPS ", XF_FP(fnczpf), 1, 1, "c       ", "r       ", 0x0, 0x2},  // 157
    {"ZIPNAME ", XF_FP(fnczpn), 1, 1, "c       ", "c       ", 0xa, 0x2},  // 158
    {"ZIPNAMEL", XF_FP(fnczpnl), 1, 1, "c       ", "c       ", 0xa, 0x2},  // 159
    {"ZIPSTATE", XF_FP(fnczps), 1, 1, "c       ", "c       ", 0xa, 0x2},  // 160
    {"        ", nullptr, 0, 0, "", "", 0, 0},
};

// The row number is the low part of a format's handle, so inserting or moving a row changes the
// handles of those after it. The numbers follow the order given above deflts, from minw to defm. E
// has maxw 32 and defm 64, so at width 40 xffmt writes 8 blanks and then a 32-byte field; F has
// defm 0 and gets its blanks behind. Each handler's true signature must suit the name's '@' and
// '$' prefix, since xffmt casts by it. The blank row ends the scan in find_fmt.
const FMTTBL_ENT fmt_table[XF_NFMT + 1] = {
    {"$        ", XF_FP(zfmc), {{1, 32767, 1, 0, 0, 0, 0, 272}}},  // 1
    {"$BINARY  ", XF_FP(zfmbtc), {{1, 32767, 8, 0, 0, 0, 0, 0}}},  // 2
    {"$CHAR    ", XF_FP(zfmc), {{1, 32767, 8, 0, 0, 0, 0, 272}}},  // 3
    {"$F       ", XF_FP(zfmc), {{1, 32767, 8, 0, 0, 0, 0, 272}}},  // 4
    {"$FREE    ", XF_FP(zfmc), {{1, 32767, 0, 0, 0, 0, 0, 20}}},  // 5
    {"$FREEC   ", XF_FP(zfmc), {{1, 32767, 0, 0, 0, 0, 0, 16}}},  // 6
    {"$HEX     ", XF_FP(zfmhexc), {{1, 32767, 2, 0, 0, 0, 0, 256}}},  // 7
    {"$OCTAL   ", XF_FP(zfmocc), {{1, 32767, 3, 0, 0, 0, 0, 0}}},  // 8
    {"$QUOTE   ", XF_FP(zfmcq), {{1, 32767, 8, 0, 0, 0, 0, 256}}},  // 9
    {"$VARYING ", XF_FP(zfmc), {{1, 32767, 8, 0, 0, 0, 0, 272}}},  // 10
    {"@$       ", XF_FP(zifmcd), {{1, 32767, 1, 0, 0, 0, 0, 256}}},  // 11
    {"@$BINARY ", XF_FP(zifmbtc), {{1, 32767, 8, 0, 0, 0, 0, 0}}},  // 12
    {"@$CB     ", XF_FP(zifmccb), {{1, 32767, 1, 0, 0, 0, 0, 136}}},  // 13
    {"@$CHAR   ", XF_FP(zifmc), {{1, 32767, 8, 0, 0, 0, 0, 272}}},  // 14
    {"@$F      ", XF_FP(zifmcd), {{1, 32767, 8, 0, 0, 0, 0, 256}}},  // 15
    {"@$FREE   ", XF_FP(zifmcd), {{1, 32767, 0, 0, 0, 0, 0, 4}}},  // 16
    {"@$HEX    ", XF_FP(zifmhxc), {{1, 32767, 2, 0, 0, 0, 0, 256}}},  // 17
    {"@$OCTAL  ", XF_FP(zifmocc), {{1, 32767, 3, 0, 0, 0, 0, 0}}},  // 18
    {"@$PHEX   ", XF_FP(zifmphx), {{1, 32767, 2, 0, 0, 0, 0, 0}}},  // 19
    {"@$QUOTE  ", XF_FP(zifmcq), {{1, 32767, 8, 0, 0, 0, 0, 256}}},  // 20
    {"@$VARYING", XF_FP(zifmc), {{1, 32767, 8, 0, 0, 0, 0, 272}}},  // 21
    {"@$ZULNAME", XF_FP(zifmsnm), {{1, 32767, 1, 0, 0, 0, 0, 256}}},  // 22
    {"@BEST    ", XF_FP(wzifmn), {{1, 32, 12, 1, 0, 31, 0, 0}}},  // 23
    {"@BINARY  ", XF_FP(zifmbtn), {{1, 64, 8, 1, 0, 31, 0, 512}}},  // 24
    {"@BITS    ", XF_FP(zifmbit), {{0, 64, 0, 1, 0, 64, 0, 648}}},  // 25
    {"@COMMA   ", XF_FP(zifmcma), {{1, 32, 1, 1, 0, 31, 0, 0}}},  // 26
    {"@COMMAX  ", XF_FP(zifmcmx), {{1, 32, 1, 1, 0, 31, 0, 0}}},  // 27
    {"@D       ", XF_FP(wzifmn), {{1, 32, 12, 1, 0, 31, 0, 0}}},  // 28
    {"@DATE    ", XF_FP(zifmdat), {{7, 32, 7, 1, 0, 31, 0, 0}}},  // 29
    {"@DATETIME", XF_FP(zifmdtm), {{3, 40, 18, 1, 0, 39, 0, 0}}},  // 30
    {"@DDMMYY  ", XF_FP(zifmdmy), {{6, 32, 6, 1, 0, 31, 0, 0}}},  // 31
    {"@DOLLAR  ", XF_FP(zifmcma), {{1, 32, 1, 1, 0, 31, 0, 0}}},  // 32
    {"@DOLLARX ", XF_FP(zifmcmx), {{1, 32, 1, 1, 0, 31, 0, 0}}},  // 33
    {"@E       ", XF_FP(wzifmn), {{1, 32, 12, 1, 0, 31, 0, 0}}},  // 34
    {"@F       ", XF_FP(wzifmn), {{1, 32, 1, 1, 0, 31, 0, 0}}},  // 35
    {"@FREE    ", XF_FP(wzifmn), {{1, 32, 0, 1, 0, 0, 0, 4}}},  // 36
    {"@HEX     ", XF_FP(zifmhex), {{1, 16, 8, 1, 0, 0, 0, 512}}},  // 37
    {"@IB      ", XF_FP(wzifmib), {{1, 8, 4, 1, 0, 10, 0, 520}}},  // 38
    {"@JULIAN  ", XF_FP(zifmjul), {{5, 32, 5, 1, 0, 31, 0, 0}}},  // 39
    {"@MMDDYY  ", XF_FP(zifmmdy), {{6, 32, 6, 1, 0, 31, 0, 0}}},  // 40
    {"@MONYY   ", XF_FP(zifmmyy), {{5, 32, 5, 1, 0, 31, 0, 0}}},  // 41
    {"@MSEC    ", XF_FP(zifmmse), {{8, 8, 8, 1, 0, 0, 0, 0}}},  // 42
    {"@OCTAL   ", XF_FP(zifmocn), {{1, 24, 3, 1, 0, 31, 0, 512}}},  // 43
    {"@PD      ", XF_FP(wzifmpd), {{1, 16, 1, 1, 0, 31, 0, 520}}},  // 44
    {"@PDTIME  ", XF_FP(zifmpdt), {{4, 4, 4, 1, 0, 0, 0, 520}}},  // 45
    {"@PERCENT ", XF_FP(zifmpct), {{3, 32, 6, 1, 0, 2, 0, 0}}},  // 46
    {"@PIB     ", XF_FP(wzifmpb), {{1, 8, 1, 1, 0, 10, 0, 520}}},  // 47
    {"@PK      ", XF_FP(zifmpk), {{1, 16, 1, 1, 0, 10, 0, 520}}},  // 48
    {"@PUNCH   ", XF_FP(zifmpnc), {{0, 0, 0, 1, 1, 12, 0, 648}}},  // 49
    {"@RMFSTAMP", XF_FP(zifmrms), {{8, 8, 8, 1, 0, 0, 0, 520}}},  // 50
    {"@ROW     ", XF_FP(zifmrow), {{0, 12, 0, 1, 0, 25, 0, 648}}},  // 51
    {"@SHRSTAMP", XF_FP(zifmshr), {{8, 8, 8, 1, 0, 0, 0, 520}}},  // 52
    {"@SMFSTAMP", XF_FP(zifmsms), {{8, 8, 8, 1, 0, 0, 0, 520}}},  // 53
    {"@TIME    ", XF_FP(zifmtim), {{5, 32, 8, 1, 0, 31, 0, 0}}},  // 54
    {"@TODSTAMP", XF_FP(zifmtod), {{1, 8, 8, 1, 0, 0, 0, 520}}},  // 55
    {"@TU      ", XF_FP(zifmtu), {{4, 4, 4, 1, 0, 0, 0, 520}}},  // 56
    {"@YYMMDD  ", XF_FP(zifmymd), {{6, 32, 6, 1, 0, 31, 0, 0}}},  // 57
    {"@YYQ     ", XF_FP(zifmyyq), {{4, 32, 4, 1, 0, 31, 0, 0}}},  // 58
    {"BEST     ", XF_FP(zfmb), {{1, 32, 12, 1, 0, 31, 0, 32}}},  // 59
    {"BINARY   ", XF_FP(zfmbtn), {{1, 64, 8, 1, 0, 31, 0, 512}}},  // 60
    {"COMMA    ", XF_FP(zfmcma), {{2, 32, 6, 1, 0, 31, 0, 0}}},  // 61
    {"COMMAX   ", XF_FP(zfmcmax), {{2, 32, 6, 1, 0, 31, 0, 0}}},  // 62
    {"D        ", XF_FP(zfmd), {{1, 32, 12, 1, 0, 16, 3, 0}}},  // 63
    {"DATE     ", XF_FP(zfmdate), {{5, 9, 7, 1, 0, 8, 0, 0}}},  // 64
    {"DATETIME ", XF_FP(zfmdttm), {{7, 40, 16, 1, 0, 39, 0, 0}}},  // 65
    {"DAY      ", XF_FP(zfmday), {{2, 32, 2, 1, 0, 31, 0, 0}}},  // 66
    {"DDMMYY   ", XF_FP(zfmdmy), {{2, 10, 8, 1, 0, 9, 0, 0}}},  // 67
    {"DOLLAR   ", XF_FP(zfmdlr), {{2, 32, 6, 1, 0, 31, 0, 0}}},  // 68
    {"DOLLARX  ", XF_FP(zfmdlrx), {{2, 32, 6, 1, 0, 31, 0, 0}}},  // 69
    {"DOWNAME  ", XF_FP(zfmdown), {{1, 32, 9, 1, 0, 31, 0, 0}}},  // 70
    {"E        ", XF_FP(zfmexp), {{7, 32, 12, 1, 0, 31, 0, 64}}},  // 71
    {"F        ", XF_FP(zfmt), {{1, 32, 1, 1, 0, 32, 0, 0}}},  // 72
    {"FRACT    ", XF_FP(zfmfrac), {{4, 32, 10, 1, 0, 0, 0, 0}}},  // 73
    {"FREE     ", XF_FP(zfmt), {{1, 32, 12, 1, 0, 0, 99, 4}}},  // 74
    {"HEX      ", XF_FP(zfmhex), {{1, 16, 8, 1, 0, 0, 0, 512}}},  // 75
    {"HHMM     ", XF_FP(zfmhhmm), {{2, 20, 5, 1, 0, 19, 0, 0}}},  // 76
    {"HOUR     ", XF_FP(zfmhour), {{2, 20, 2, 1, 0, 19, 0, 0}}},  // 77
    {"IB       ", XF_FP(wzfmib), {{1, 8, 4, 1, 0, 10, 0, 520}}},  // 78
    {"MMDDYY   ", XF_FP(zfmmdy), {{2, 10, 8, 1, 0, 9, 0, 0}}},  // 79
    {"MMSS     ", XF_FP(zfmmmss), {{2, 20, 5, 1, 0, 19, 0, 0}}},  // 80
    {"MMYY     ", XF_FP(zfmmmy), {{5, 32, 7, 1, 0, 31, 0, 0}}},  // 81
    {"MONNAME  ", XF_FP(zfmmonn), {{1, 32, 9, 1, 0, 31, 0, 0}}},  // 82
    {"MONTH    ", XF_FP(zfmmont), {{1, 32, 2, 1, 0, 31, 0, 0}}},  // 83
    {"MONYY    ", XF_FP(zfmmony), {{5, 7, 5, 1, 0, 6, 0, 0}}},  // 84
    {"NEGPAREN ", XF_FP(zfmnprn), {{2, 32, 6, 1, 0, 2, 0, 0}}},  // 85
    {"NUMX     ", XF_FP(zfmtx), {{1, 32, 12, 1, 0, 31, 0, 0}}},  // 86
    {"OCTAL    ", XF_FP(zfmocn), {{1, 24, 3, 1, 0, 31, 0, 512}}},  // 87
    {"PD       ", XF_FP(wzfmpd), {{1, 16, 1, 1, 0, 31, 0, 520}}},  // 88
    {"PERCENT  ", XF_FP(zfmpct), {{4, 32, 6, 1, 0, 2, 0, 0}}},  // 89
    {"PIB      ", XF_FP(wzfmpib), {{1, 8, 1, 1, 0, 10, 0, 520}}},  // 90
    {"QTR      ", XF_FP(zfmqtr), {{1, 32, 1, 1, 0, 31, 0, 0}}},  // 91
    {"RB       ", XF_FP(wzfmrb), {{2, 8, 4, 1, 0, 10, 0, 520}}},  // 92
    {"SSN      ", XF_FP(zfmssn), {{1, 11, 11, 1, 0, 0, 0, 0}}},  // 93
    {"TIME     ", XF_FP(zfmtime), {{2, 20, 8, 1, 0, 19, 0, 0}}},  // 94
    {"TOD      ", XF_FP(zfmtod), {{2, 20, 8, 1, 0, 19, 0, 0}}},  // 95
    {"WEEKDATE ", XF_FP(zfmwkdt), {{3, 37, 29, 1, 0, 36, 0, 0}}},  // 96
    {"WEEKDATX ", XF_FP(zfmwkdx), {{3, 37, 29, 1, 0, 36, 0, 0}}},  // 97
    {"WEEKDAY  ", XF_FP(zfmweek), {{1, 32, 1, 1, 0, 31, 0, 0}}},  // 98
    {"WORDDATE ", XF_FP(zfmwddt), {{3, 32, 18, 1, 0, 31, 0, 0}}},  // 99
    {"WORDDATX ", XF_FP(zfmwddx), {{3, 32, 18, 1, 0, 31, 0, 0}}},  // 100
    {"WORDF    ", XF_FP(zfmwrdf), {{5, 32767, 10, 0, 0, 0, 0, 0}}},  // 101
    {"WORDS    ", XF_FP(zfmwrds), {{5, 32767, 10, 0, 0, 0, 0, 0}}},  // 102
    {"YEAR     ", XF_FP(zfmyear), {{2, 32, 4, 1, 0, 31, 0, 0}}},  // 103
    {"YYMM     ", XF_FP(zfmyym), {{5, 32, 7, 1, 0, 31, 0, 0}}},  // 104
    {"YYMMDD   ", XF_FP(zfmymd), {{2, 10, 8, 1, 0, 9, 0, 0}}},  // 105
    {"YYMON    ", XF_FP(zfmyymo), {{5, 32, 7, 1, 0, 31, 0, 0}}},  // 106
    {"YYQ      ", XF_FP(zfmyyq), {{4, 6, 4, 1, 0, 5, 0, 0}}},  // 107
    {"Z        ", XF_FP(zfmz), {{1, 32, 1, 1, 0, 32, 0, 0}}},  // 108
    {"ZD       ", XF_FP(wzfmzd), {{1, 32, 1, 1, 0, 31, 0, 520}}},  // 109
    {"         ", nullptr, {{0, 0, 0, 0, 0, 0, 0, 0}}},
};

// fpack, fnum, minw, maxw, defw, just, mind, maxd, defd, defm
const FMTITEM deflts[6] = {
    {"F                               ", {0, 0, 1, 32, 0, 1, 0, 0, 0, 0}},
    {"$F                              ", {0, 0, 1, 200, 0, 0, 0, 0, 0, 0}},
    {"                                ", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"F                               ", {0, 0, 1, 32, 0, 1, 0, 0, 0, 0}},
    {"$F                              ", {0, 0, 1, 200, 0, 0, 0, 0, 0, 0}},
    {"BEST                            ", {0, 0, 1, 32, 0, 1, 0, 0, 0, 0}},
};
// clang-format on
