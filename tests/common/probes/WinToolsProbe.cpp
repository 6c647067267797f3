// A second process for the tests of common/WinTools: prints what it is asked for on one line.
//   temp         its temporary folder
//   temp-remove  its temporary folder, which it then removes
#include <cstdio>
#include <cstring>

#include "common/Exceptions.h"
#include "common/WinTools.h"

int main(int argc, char** argv) {
  try {
    if (argc == 2 && (std::strcmp(argv[1], "temp") == 0 || std::strcmp(argv[1], "temp-remove") == 0)) {
      std::printf("%s\n", GetTempFolder().toUtf8().constData());
      if (std::strcmp(argv[1], "temp-remove") == 0) RemoveTempFolder();
      return 0;
    }
    std::fprintf(stderr, "usage: %s temp|temp-remove\n", argv[0]);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s: %s\n", e.ClassName().toUtf8().constData(), e.what());
  }
  return 1;
}
