#pragma once
// The texts of a run: looked up in the localization table, then filled in.
#include <string>
#include <vector>

namespace korvun {

/// The localized text of an English key.
std::string tr(const std::string& english);
/// Replaces each "%@" or "%d" of the format, in order, with the next value.
std::string fill(const std::string& format, const std::vector<std::string>& values);
/// tr() then fill().
std::string trFill(const std::string& english, const std::vector<std::string>& values);

} // namespace korvun
