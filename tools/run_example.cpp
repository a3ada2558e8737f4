// run-example: runs one example program by name, so that any example can be tried without editing
// the examples' main. "run-example --list" names them all.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vantle/version.hpp>

#include "announced_ports.hpp"
#include "examples.hpp"

namespace {

using vantle::examples::example_table;
using vantle::examples::ExampleEntry;

void print_usage_error() {
  std::fputs("usage: run-example NAME | --list (run-example --help tells more)\n", stderr);
}

void print_help() {
  std::fputs(
      "usage: run-example NAME       run the example of that name (the example_ prefix may be "
      "left out)\n"
      "       run-example --list     print the names of all examples\n"
      "       run-example --version  print the version\n"
      "The examples drive the first robot found: a real one behind a USB-to-BLE bridge, or a\n"
      "simulated one: quibbit-sim -- run-example NAME. Without either, a robot's commands reach\n"
      "nothing (\"No available USB to BLE bridge\") and the example runs its course unseen.\n",
      stdout);
}

// After the port list, which of the listed ports are simulated robots, by the names their
// simulators announce them under.
void print_announced_ports() {
  const std::vector<vantle::tools::AnnouncedPort> ports = vantle::tools::announced_ports();
  if (ports.empty()) return;
  std::printf("Simulated robots (quibbit-sim) among them:\n");
  for (const vantle::tools::AnnouncedPort& port : ports) {
    std::printf("%s  %s\n", port.port.c_str(), port.name.c_str());
  }
}

void print_list() {
  int width = 0;
  for (const ExampleEntry& entry : example_table) {
    const int length = static_cast<int>(std::strlen(entry.name));
    if (length > width) width = length;
  }
  for (const ExampleEntry& entry : example_table) {
    std::printf("%-*s  %s", width, entry.name, entry.description);
    if (entry.robots > 1) {
      std::printf(" [needs %d robots: quibbit-sim --robots %d]", entry.robots, entry.robots);
    }
    std::printf("\n");
  }
}

// quibbit-sim tells the programs it runs how many robots it simulates. An example that needs
// more would wait for robots that never come, so say how many to ask for instead.
bool enough_simulated_robots(const ExampleEntry& entry) {
  const char* value = std::getenv("QUIBBIT_SIM_ROBOTS");
  if (value == nullptr || value[0] == '\0') return true;
  char* end = nullptr;
  const long robots = std::strtol(value, &end, 10);
  if (*end != '\0' || robots >= entry.robots) return true;
  std::fprintf(stderr,
               "run-example: %s needs %d robots, the simulator has %ld: run it with "
               "quibbit-sim --robots %d -- run-example %s\n",
               entry.name, entry.robots, robots, entry.robots, entry.name);
  return false;
}

const ExampleEntry* find_example(const char* name) {
  static const char prefix[] = "example_";
  const std::size_t prefix_length = sizeof prefix - 1;
  for (const ExampleEntry& entry : example_table) {
    if (std::strcmp(entry.name, name) == 0) return &entry;
  }
  for (const ExampleEntry& entry : example_table) {
    if (std::strncmp(entry.name, prefix, prefix_length) == 0 &&
        std::strcmp(entry.name + prefix_length, name) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    print_usage_error();
    return 2;
  }
  const char* name = argv[1];
  if (std::strcmp(name, "--list") == 0) {
    print_list();
    return 0;
  }
  if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
    print_help();
    return 0;
  }
  if (std::strcmp(name, "--version") == 0) {
    std::printf("run-example %s\n", VANTLE_VERSION_STRING);
    return 0;
  }
  const ExampleEntry* entry = find_example(name);
  if (entry == nullptr) {
    std::fprintf(stderr, "run-example: no example named \"%s\" (run-example --list names them)\n",
                 name);
    return 2;
  }
  if (!enough_simulated_robots(*entry)) return 2;
  // Line by line, so that a program reading the output through a pipe sees each line at once.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  entry->run();
  if (entry->run == vantle::examples::example_scan) print_announced_ports();
  return 0;
}
