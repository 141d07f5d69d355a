// tav-make-sample-basin FOLDER [WIDTH HEIGHT]: writes a small made-up basin into FOLDER.
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>

#include "SampleBasin.h"
#include "TavError.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::cerr << "usage: tav-make-sample-basin FOLDER [WIDTH HEIGHT]\n";
    return 2;
  }
  const int width = argc == 4 ? std::atoi(argv[2]) : 320;
  const int height = argc == 4 ? std::atoi(argv[3]) : 240;
  if (width <= 0 || height <= 0 || width > 20000 || height > 20000) {
    std::cerr << "tav-make-sample-basin: width and height must be 1 to 20000\n";
    return 2;
  }
  ::mkdir(argv[1], 0777);
  try {
    WriteSampleBasin(argv[1], width, height);
  } catch (const TavError& error) {
    std::cerr << "tav-make-sample-basin: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
