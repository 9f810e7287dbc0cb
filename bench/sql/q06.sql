-- q06: heavy parts: grouped aggregation over every order line with HAVING
SELECT l_partkey, count(*) AS n, sum(l_quantity) AS qty, max(l_extendedprice) AS top_price
FROM lineitem
GROUP BY l_partkey
HAVING sum(l_quantity) > 1100
ORDER BY qty DESC, l_partkey;
