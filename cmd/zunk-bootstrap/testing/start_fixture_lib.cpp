// A tiny library for the start fixtures, in two releases: the first defines
// fixOne at version FIX_1.0, the second adds fixTwo at FIX_2.0.

extern "C" int fixOne() { return 1; }

#ifdef ZUNK_FIX_TWO
extern "C" int fixTwo() { return 2; }
#endif
