-- q15: star join: the order lines with three filtered dimensions (parts, suppliers, orders)
SELECT p_brand, count(*) AS n, sum(l_extendedprice) AS price
FROM lineitem, part, supplier, orders
WHERE l_partkey = p_partkey AND l_suppkey = s_suppkey AND l_orderkey = o_orderkey
  AND p_size = 15 AND s_acctbal > 9000 AND o_orderpriority = '1-URGENT'
GROUP BY p_brand
ORDER BY p_brand;
