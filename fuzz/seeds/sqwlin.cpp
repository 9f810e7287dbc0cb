// Seeds of the stored-tree reader: the trees of parsed statements in the
// linear form the writer makes (after the length field), and the same
// trees with the platform block of another host.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hs.h"
#include "seeds.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqwlin.h"
#include "vv.h"
#include "xm.h"

namespace fuzzseeds {

// Parses each statement, has sqwtput flatten the tree into a chain of buffers, and joins the chain
// into one byte vector that becomes a seed. Two further inputs bypass the parser: a node filled in
// by hand but still written by sqwtput, and a tree spelled out byte by byte. One SQL_GCB and one
// pool serve all the sqwtput work and are released at the end.
void SeedsSqwlin() {
  static const char* const kStatements[] = {
      "select a.b, t.* from lib.t where x = 'it''s' and y between 1 and 2.5;",
      "select '01jan2000'd, count(distinct a), put(b, comma10.2) from t group by a having count(*) > 1;",
      "select * from a left join b on a.x = b.x, (select c from d) v where v.c in (1, 2, .a);",
      "create view v as select a label='A' format=8.2 from lib.t(where=(a>1)) order by 1;",
      "select * from connection to db (select x from y) as z;",
      "select substr(name, 1, 2) from t where name like 'ab%' or name is missing;",
  };
  if (hsgblinit() != 0 || vvinit() != 0) abort();
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  if (sqlinit(gcb) != 0) abort();
  SQLPinit(gcb);
  XMPOOL* pool = xmpoolc(4096, 4096, 0);
  int i = 0;
  for (const char* s : kStatements) {
    if (sqlsti(gcb) != 0) abort();
    // SQLPparse is given a writable copy of the literal; the + 1 keeps the terminating NUL.
    std::vector<char> text(s, s + strlen(s) + 1);
    SQLOP* tree = nullptr;
    int more = 0, loc = -1;
    char* q = nullptr;
    // A statement that does not parse is passed over without a message, but i still advances, so
    // file numbers keep matching the table.
    if (SQLPparse(gcb, text.data(), &tree, &more, &q, &loc, SQLP_GRAM_RYXO) == 0 && tree) {
      XOWBUFR* chain = nullptr;
      if (sqwtput(tree, pool, &chain) == 0) {
        Bytes b;
        for (XOWBUFR* p = chain; p; p = p->next) Put(&b, p->buf, (size_t)p->len);
        b.erase(b.begin(), b.begin() + 4);
        Seed("sqwlin", "tree" + std::to_string(i), b);
        // With the length field gone, the platform block lies at bytes 5 to 20, behind four
        // characters and a NUL. The 16 characters copied fill it exactly, without a NUL of their
        // own.
        memcpy(&b[5], "SUN4 SOLARIS 2.8", 16);
        Seed("sqwlin", "foreign" + std::to_string(i), b);
      }
    }
    sqlstt(gcb);
    ++i;
  }
  // A pass-through source with connection text (enciphered).
  if (sqlsti(gcb) != 0) abort();
  SQLOP* e = sqlaloc(gcb, SQL_EXTL);
  static char dbms[] = "ORACLE", alias[] = "ora", conn[] = "user=scott path=db1", query[] = "select 1 from dual";
  e->u.ext.dbms = dbms;
  e->u.ext.dbmslen = (int16_t)strlen(dbms);
  e->u.ext.alias = alias;
  e->u.ext.aliaslen = (int16_t)strlen(alias);
  e->u.ext.opt_txt = conn;
  e->u.ext.opt_len = (int32_t)strlen(conn);
  e->u.ext.qry_txt = query;
  e->u.ext.qry_len = (int32_t)strlen(query);
  XOWBUFR* chain = nullptr;
  if (sqwtput(e, pool, &chain) == 0) {
    Bytes b;
    for (XOWBUFR* p = chain; p; p = p->next) Put(&b, p->buf, (size_t)p->len);
    b.erase(b.begin(), b.begin() + 4);
    Seed("sqwlin", "extl", b);
  }
  sqlstt(gcb);
  // A "0005" tree: 8-character names, a function, a long text.
  {
    // Puts the high byte first whatever the host's order, unlike Put: 181 becomes 00 00 00 b5 and
    // -8 becomes ff ff ff f8.
    auto i32 = [](Bytes* b, int32_t v) {
      for (int k = 3; k >= 0; --k) b->push_back((uint8_t)(v >> (8 * k)));
    };
    auto chars = [](Bytes* b, const char* s) { Put(b, s, strlen(s)); };
    Bytes b;
    chars(&b, "0005");
    b.push_back(0);
    chars(&b, "****************");
    i32(&b, 181);
    i32(&b, 3);
    i32(&b, 0);
    i32(&b, 1);
    i32(&b, 0);
    i32(&b, -8);
    i32(&b, 2);
    // Names are padded with blanks to exactly 8 bytes, since chars adds no NUL.
    chars(&b, "PRICE   ");
    i32(&b, 8);
    i32(&b, 0);
    i32(&b, 2);
    i32(&b, 21);
    i32(&b, 0);
    i32(&b, 0);
    chars(&b, "substr  ");
    i32(&b, 27);
    i32(&b, 0);
    i32(&b, 0);
    i32(&b, 5);
    chars(&b, "hello");
    chars(&b, "0005");
    b.push_back(0);
    Seed("sqwlin", "v0005", b);
  }
  // By now the bytes of every chain have been copied into seeds, so nothing below needs the pool.
  xmpoold(pool);
  sqlterm(gcb);
  free(gcb);
  vvterm();
}

}  // namespace fuzzseeds
