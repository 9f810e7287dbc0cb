-- q14: top suppliers: a grouped in-line view joined to suppliers, the ten best
-- limit: 10
SELECT s_suppkey, s_name, total_revenue
FROM supplier,
     (SELECT l_suppkey AS supplier_no, sum(l_extendedprice * (1 - l_discount)) AS total_revenue
      FROM lineitem
      WHERE l_shipdate >= 19960101 AND l_shipdate < 19960401
      GROUP BY l_suppkey) AS revenue0
WHERE s_suppkey = supplier_no
ORDER BY total_revenue DESC, s_suppkey;
