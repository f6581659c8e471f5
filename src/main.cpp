/*
 * Hands the command line to tessaro::run and returns its result.
 */
#include "dispatch.hpp"

int main(int argc, char** argv) {
  return tessaro::run(argc, argv);
}
