// redo_prebinding -i -u FILE: rewrites a prebound Mach-O file into its unprebound form.
#include <iostream>
#include <string>
#include <vector>

#include "redo_prebinding/Tool.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return korvun::prebinding::runTool(arguments, std::cout, std::cerr);
}
