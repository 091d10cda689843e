// A check that stops the fuzzer with a message when an invariant does not hold.
#pragma once

#include <cstdio>
#include <cstdlib>

#define RW_FUZZ_CHECK(condition)                                                             \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)
