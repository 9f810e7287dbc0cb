-- q04: order priority checking: a correlated EXISTS over the order lines
SELECT o_orderpriority, count(*) AS order_count
FROM orders
WHERE o_orderdate >= 19930701 AND o_orderdate < 19931001
  AND EXISTS (SELECT * FROM lineitem WHERE l_orderkey = o_orderkey AND l_commitdate < l_receiptdate)
GROUP BY o_orderpriority
ORDER BY o_orderpriority;
