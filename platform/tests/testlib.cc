// A tiny library for the loader test.
extern "C" __attribute__((visibility("default"))) int testlib_answer() { return 42; }
