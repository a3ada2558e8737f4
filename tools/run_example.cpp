// run-example: runs one example program by name, so that any example can be tried without editing
// the examples' main. "run-example --list" names them all.
#include <cstdio>
#include <cstring>

#include "examples.hpp"

namespace {

using vantle::examples::example_table;
using vantle::examples::ExampleEntry;

void print_usage(std::FILE* out) {
  std::fprintf(out,
               "usage: run-example NAME    run the example of that name (the example_ prefix may "
               "be left out)\n"
               "       run-example --list  print the names of all examples\n");
}

void print_list() {
  int width = 0;
  for (const ExampleEntry& entry : example_table) {
    const int length = static_cast<int>(std::strlen(entry.name));
    if (length > width) width = length;
  }
  for (const ExampleEntry& entry : example_table) {
    std::printf("%-*s  %s\n", width, entry.name, entry.description);
  }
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
    print_usage(stderr);
    return 2;
  }
  const char* name = argv[1];
  if (std::strcmp(name, "--list") == 0) {
    print_list();
    return 0;
  }
  if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
    print_usage(stdout);
    return 0;
  }
  const ExampleEntry* entry = find_example(name);
  if (entry == nullptr) {
    std::fprintf(stderr, "run-example: no example named \"%s\" (run-example --list names them)\n",
                 name);
    return 2;
  }
  // Line by line, so that a program reading the output through a pipe sees each line at once.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  entry->run();
  return 0;
}
