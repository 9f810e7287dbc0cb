// Fixture of the link check's self-test (never built into the programs),
// compiled as the object qvtbl.cpp.o: the real table requests have landed
// and define qvfryoe ...
extern "C" int qvfryoe(void* yoe, int del) { return yoe && del ? 0 : 1; }
