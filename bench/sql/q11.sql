-- q11: part mix: an IN list, NOT LIKE and an inequality over the parts, grouped
SELECT p_brand, p_size, count(*) AS n, avg(p_retailprice) AS price
FROM part
WHERE p_brand <> 'Brand#45' AND p_type NOT LIKE 'MEDIUM POLISHED%'
  AND p_size IN (49, 14, 23, 45, 19, 3, 36, 9)
GROUP BY p_brand, p_size
ORDER BY n DESC, p_brand, p_size;
