#pragma once
// Property lists (XML and binary, read with libplist) as a plain value tree, and the lenient
// interpretation the patch package gives its values.
#include "formats/Bytes.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvun::package {

class PlistValue;
/// A <data> value, kept apart from strings.
struct PlistData {
    Bytes bytes;
};
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<std::string, PlistValue>;

/// One property-list value.
class PlistValue {
  public:
    using Storage =
        std::variant<std::monostate, std::string, std::int64_t, double, bool, platform::Timestamp,
                     PlistData, std::shared_ptr<PlistArray>, std::shared_ptr<PlistDictionary>>;
    PlistValue() = default;
    PlistValue(Storage storage) : storage_(std::move(storage)) {}

    const std::string* string() const { return std::get_if<std::string>(&storage_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&storage_); }
    const double* real() const { return std::get_if<double>(&storage_); }
    const bool* boolean() const { return std::get_if<bool>(&storage_); }
    const platform::Timestamp* date() const { return std::get_if<platform::Timestamp>(&storage_); }
    const PlistData* data() const { return std::get_if<PlistData>(&storage_); }
    const PlistArray* array() const;
    const PlistDictionary* dictionary() const;
    const Storage& storage() const { return storage_; }

  private:
    Storage storage_;
};

/// Reads a property-list file whose root is a dictionary; nullopt when it is missing, cannot
/// be read, does not parse, or has another root.
std::optional<PlistDictionary> readPlistFile(const std::string& path);
/// Parses property-list bytes (XML or binary) whose root is a dictionary.
std::optional<PlistDictionary> parsePlist(const Bytes& bytes);
/// Writes a dictionary as an XML property list, atomically.
bool writePlistFile(const std::string& path, const PlistDictionary& dictionary);

/// The integer conversion of the package: a number (a real truncated toward zero), or a string
/// whose leading decimal digits after optional blanks and sign give the value; else 0.
int intValue(const PlistValue* value);
/// A switch: on only for a string exactly equal to onText.
bool switchValue(const PlistValue* value, const std::string& onText = "YES");
/// A text: the string, else nullopt.
std::optional<std::string> textValue(const PlistValue* value);

/// Looks a key up; nullptr when the dictionary is absent or lacks the key.
const PlistValue* lookup(const PlistDictionary* dictionary, const std::string& key);
const PlistDictionary* subDictionary(const PlistDictionary* dictionary, const std::string& key);
int intForKey(const PlistDictionary* dictionary, const std::string& key);
bool switchForKey(const PlistDictionary* dictionary, const std::string& key,
                  const std::string& onText = "YES");
std::optional<std::string> textForKey(const PlistDictionary* dictionary, const std::string& key);
std::optional<platform::Timestamp> dateForKey(const PlistDictionary* dictionary,
                                              const std::string& key);

/// "File%d" and friends: the word followed by n in decimal.
std::string numberedKey(const std::string& word, int n);
/// The numbers n from 1 to count whose key numberedKey(word, n) the dictionary holds, in
/// ascending order. Gathered from the keys present, so a huge count costs nothing.
std::vector<int> presentNumbers(const PlistDictionary* dictionary, const std::string& word,
                                int count);

} // namespace korvun::package
