-- q09: customers who never ordered: a correlated NOT EXISTS
SELECT c_mktsegment, count(*) AS n, sum(c_acctbal) AS balance
FROM customer
WHERE c_acctbal > 0 AND NOT EXISTS (SELECT * FROM orders WHERE o_custkey = c_custkey)
GROUP BY c_mktsegment
ORDER BY c_mktsegment;
