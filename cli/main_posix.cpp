/*
 * Hands the arguments after argv[0] to RunOrlixFlash and returns its status.
 */
#include "cli/orlix_flash.h"

int main(int argc, char** argv) {
  return RunOrlixFlash(std::vector<std::string>(argv + 1, argv + argc));
}
