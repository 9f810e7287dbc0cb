-- q02: revenue forecast: a selective range filter on three columns with one sum
SELECT sum(l_extendedprice * l_discount) AS revenue
FROM lineitem
WHERE l_shipdate >= 19940101 AND l_shipdate < 19950101
  AND l_discount BETWEEN 0.05 AND 0.07 AND l_quantity < 24;
