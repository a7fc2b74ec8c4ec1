#include <cstdio>

int main(int, char**) {
  std::fputs("tarnvik: window mode is not available yet\n", stdout);
  return 0;
}
