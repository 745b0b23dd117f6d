// vboard: the KP630X virtual board on the command line.
#include <iostream>

#include "Board/Board.h"

int main(int argc, char** argv) {
  vboard::BoardConfig config;
  vboard::Board board(config);
  auto results = board.Run(1);
  for (const auto& r : results) {
    std::cout << r.console;
    std::cout << "boot " << r.boot << ": " << vboard::ToString(r.end) << " after " << r.virtualUs << " us\n";
  }
  return 0;
}
