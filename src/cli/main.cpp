// korvun-cli: the command-line front end.
#include "Version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("korvun-cli %s\n", KORVUN_VERSION);
        return 0;
    }
    std::fprintf(stderr, "usage: korvun-cli apply|identify|examine [--resources DIR] TARGET\n");
    return 64;
}
