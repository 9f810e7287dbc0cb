-- q18: volume by supplier nation: a 3-way join grouped by nation and flag, with HAVING
SELECT n_name, l_returnflag, count(*) AS n, sum(l_extendedprice * (1 - l_discount)) AS revenue
FROM nation, supplier, lineitem
WHERE n_nationkey = s_nationkey AND s_suppkey = l_suppkey AND l_shipdate >= 19960101
GROUP BY n_name, l_returnflag
HAVING count(*) > 10
ORDER BY n_name, l_returnflag;
