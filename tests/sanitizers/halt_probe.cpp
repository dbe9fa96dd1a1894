// Undefined behaviour on purpose: in a sanitizer build the report must end the program, or a
// test could pass over one. The probe says so if it gets past it.
#include <climits>
#include <cstdio>

int main(int argc, char**) {
  volatile int n = INT_MAX;
  int sum = n + argc;  // signed overflow
  std::printf("carried on past the report (%d)\n", sum);
  return 0;
}
