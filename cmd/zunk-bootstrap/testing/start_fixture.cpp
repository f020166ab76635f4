// A start fixture: says "started" once the loader has started it, after a
// call into the fixture library when it is built with it.

#include <cstdio>

#ifdef ZUNK_USES_FIX
extern "C" int fixOne();
#ifdef ZUNK_FIX_TWO
extern "C" int fixTwo();
#endif
#endif

int main() {
  int sum = 0;
#ifdef ZUNK_USES_FIX
  sum += fixOne();
#ifdef ZUNK_FIX_TWO
  sum += fixTwo();
#endif
#endif
  std::printf("started\n");
  return sum < 0 ? 1 : 0;
}
