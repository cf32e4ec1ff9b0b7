// A host of libtessarin-xades.so for the trace tests. Each exported call it makes is XadesFreeBlob(NULL), which
// writes level-2 records (the entry, "Assert FAILED: pBlob", the exception and the exit). Usage:
//   trace_host calls N     makes N calls, then exits
//   trace_host serve       prints "ready", then makes one call for each line read from stdin and answers "done"
//   trace_host hang        prints "ready" and waits to be killed
#include <xades.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  if (command == "calls" && argc == 3) {
    for (int i = std::atoi(argv[2]); i > 0; --i) XadesFreeBlob(nullptr);
    return 0;
  }
  if (command == "serve" || command == "hang") {
    std::cout << "ready " << getpid() << std::endl;
    if (command == "hang") pause();
    for (std::string line; std::getline(std::cin, line);) {
      XadesFreeBlob(nullptr);
      std::cout << "done" << std::endl;
    }
    return 0;
  }
  return 2;
}
