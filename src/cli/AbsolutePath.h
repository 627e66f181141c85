#pragma once
// Paths the user gives on the command line, as the commands use them.
#include <filesystem>
#include <string>
#include <system_error>

namespace korvun::cli {

/// A path made absolute and lexically normal, without a trailing separator.
inline std::string absolutePath(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = path;
    std::string normal = absolute.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

} // namespace korvun::cli
