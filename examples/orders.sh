#!/bin/sh
# Writes N rows (default 1000) for the README's table
# mylib.orders id:num:8 region:char:10 qty:num:8, after a header line:
#   examples/orders.sh 100000 > orders.csv
n=${1:-1000}
awk -v n="$n" 'BEGIN {
  split("north south east west centre", r, " ");
  print "id,region,qty";
  s = 12345;
  for (i = 1; i <= n; i++) {
    s = (s * 69069 + 1) % 4294967296;
    print i "," r[int(s / 65536) % 5 + 1] "," int(s / 256) % 100;
  }
}'
