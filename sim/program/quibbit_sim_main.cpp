// quibbit-sim: simulated Quibbit robots behind virtual USB-to-BLE bridges.
#include "sim/program/sim_program.hpp"

int main(int argc, char** argv) {
  return vantle::sim::sim_program_main(argc, argv);
}
