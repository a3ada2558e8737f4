// A user's first program: drives the first robot forward for a moment and stops it.
#include <vantle/vantle.hpp>

#include <cstdio>

using namespace vantle;

int main() {
  std::printf("vantle %s\n", VANTLE_VERSION_STRING);
  quibbit_create();
  quibbit_wheels(60, 60);
  wait(600);
  quibbit_stop();
  dispose_all();
  return 0;
}
