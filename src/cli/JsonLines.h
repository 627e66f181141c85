#pragma once
// One JSON object on one line, as korvun-cli --json writes its events. Texts are written as
// UTF-8; a byte that is not part of valid UTF-8 (a path may hold any byte) becomes U+FFFD.
#include <cstdint>
#include <string>
#include <vector>

namespace korvun::cli {

class JsonObject {
  public:
    /// An object whose first two members are "event" and "code".
    JsonObject(const std::string& event, const std::string& code);

    JsonObject& add(const std::string& name, const std::string& value);
    JsonObject& add(const std::string& name, const char* value);
    JsonObject& add(const std::string& name, std::int64_t value);
    JsonObject& add(const std::string& name, int value);
    JsonObject& add(const std::string& name, bool value);
    JsonObject& add(const std::string& name, const std::vector<std::string>& values);
    JsonObject& add(const std::string& name, const std::vector<int>& values);

    /// The object and its line end.
    std::string line() const;

  private:
    void name(const std::string& name);
    std::string text_;
};

/// The JSON string literal of a text, quotes included.
std::string jsonString(const std::string& text);

} // namespace korvun::cli
