// ... and, compiled as qvtblinterim.cpp.o, the interim file they replace
// was left beside them: the link check must fail naming qvfryoe and both
// files.
extern "C" int qvfryoe(void*, int) { return 0; }
