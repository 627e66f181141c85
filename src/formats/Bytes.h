#pragma once
// A byte string. std::string holds arbitrary bytes (NULs included) and is what the
// file, zlib and digest calls of the core exchange.
#include <string>

namespace korvun {
using Bytes = std::string;
}
