#include "shell/entry.hpp"

int main(int argc, char** argv) {
  return tessaro::run(argc, argv);
}
