// A user program built against the installed library: it lists the ports and checks that the
// robot kind identifier is reachable without any robot.
#include <vantle/vantle.hpp>

#include <cstdio>
#include <cstring>

int main() {
  vantle::scan();
  const char* id = vantle::quibbit_get_id();
  std::printf("%s\n", id);
  return std::strstr(id, ".physical.quibbit") != nullptr ? 0 : 1;
}
