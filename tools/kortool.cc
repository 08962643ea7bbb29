#include <cstdio>
int main() { std::puts("kortool: nothing yet"); return 0; }
