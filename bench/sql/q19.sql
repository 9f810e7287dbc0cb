-- q19: Canadian suppliers of forest parts: an IN subquery holding a join
SELECT s_suppkey, s_name, s_acctbal
FROM supplier, nation
WHERE s_nationkey = n_nationkey AND n_name = 'CANADA'
  AND s_suppkey IN (SELECT l_suppkey FROM lineitem, part
                    WHERE l_partkey = p_partkey AND p_name LIKE 'forest%'
                      AND l_shipdate >= 19940101 AND l_shipdate < 19950101)
ORDER BY s_suppkey;
