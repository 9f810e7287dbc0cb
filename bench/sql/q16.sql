-- q16: small parts never shipped in bulk by rail: an uncorrelated NOT IN subquery
SELECT p_brand, count(*) AS n
FROM part
WHERE p_size < 5
  AND p_partkey NOT IN (SELECT l_partkey FROM lineitem WHERE l_quantity > 45 AND l_shipmode = 'RAIL')
GROUP BY p_brand
ORDER BY p_brand;
