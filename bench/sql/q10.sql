-- q10: lines above their order's average quantity: a correlated scalar subquery on an indexed key
SELECT l_shipmode, count(*) AS n, sum(l_quantity) AS qty
FROM lineitem l1
WHERE l1.l_shipdate BETWEEN 19980301 AND 19980331
  AND l1.l_quantity > (SELECT avg(l2.l_quantity) FROM lineitem l2 WHERE l2.l_orderkey = l1.l_orderkey)
GROUP BY l_shipmode
ORDER BY l_shipmode;
