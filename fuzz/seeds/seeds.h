// The seed writer of the fuzz corpora: each Seeds<target> function makes
// real inputs of one reader with the program's own writers and hands them
// to Seed, which writes fuzz/corpus/<target>/<name>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzseeds {

typedef std::vector<uint8_t> Bytes;

void Seed(const char* target, const std::string& name, const Bytes& data);
Bytes FromText(const std::string& s);
// Appends n host-order bytes of v.
void Put(Bytes* b, const void* v, size_t n);
// A numeric key value in its stored (order-preserving) form.
Bytes Key(double v);

void SeedsCodecs();
void SeedsReaders();
void SeedsMdf();
void SeedsFmtcat();
void SeedsDataConn();
void SeedsRequestTables();
void SeedsSql();
void SeedsSqwlin();
void SeedsSqlview();

}  // namespace fuzzseeds
