#include "package/Plist.h"

#include "package/PlistGuard.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace korvun::package {
namespace {

// libplist counts dates from 2001-01-01, the platform from the Unix epoch.
constexpr std::int64_t kMacEpochOffset = 978307200;

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistDeleter>;

std::string keyOf(char* key) {
    std::string result = key ? key : "";
    std::free(key);
    return result;
}

PlistValue convert(plist_t node);

PlistDictionary convertDictionary(plist_t node) {
    PlistDictionary result;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    if (!iter)
        return result;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        if (!value) {
            std::free(key);
            break;
        }
        result.insert_or_assign(keyOf(key), convert(value));
    }
    std::free(iter);
    return result;
}

PlistValue convert(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return PlistValue(bool(value != 0));
    }
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // Negative integers come back in two's complement.
        return PlistValue(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return PlistValue(value);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return PlistValue(std::string(text ? text : "", text ? length : 0));
    }
    case PLIST_DATE: {
        std::int32_t seconds = 0;
        std::int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // A damaged date may carry any microsecond count: fold it into whole seconds.
        std::int64_t total = (std::int64_t(seconds) + kMacEpochOffset) * 1000000 + microseconds;
        std::int64_t whole = total / 1000000;
        std::int64_t rest = total % 1000000;
        if (rest < 0) {
            rest += 1000000;
            --whole;
        }
        return PlistValue(platform::Timestamp{whole, std::int32_t(rest * 1000)});
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return PlistValue(PlistData{Bytes(bytes ? bytes : "", bytes ? length : 0)});
    }
    case PLIST_ARRAY: {
        auto array = std::make_shared<PlistArray>();
        std::uint32_t count = plist_array_get_size(node);
        array->reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
            array->push_back(convert(plist_array_get_item(node, i)));
        return PlistValue(std::move(array));
    }
    case PLIST_DICT:
        return PlistValue(std::make_shared<PlistDictionary>(convertDictionary(node)));
    default:
        return PlistValue();
    }
}

plist_t toNode(const PlistValue& value);

plist_t toDictionaryNode(const PlistDictionary& dictionary) {
    plist_t node = plist_new_dict();
    for (const auto& [key, value] : dictionary)
        if (plist_t item = toNode(value))
            plist_dict_set_item(node, key.c_str(), item);
    return node;
}

plist_t toNode(const PlistValue& value) {
    if (const auto* text = value.string())
        return plist_new_string(text->c_str());
    if (const auto* integer = value.integer())
        return plist_new_uint(static_cast<std::uint64_t>(*integer));
    if (const auto* real = value.real())
        return plist_new_real(*real);
    if (const auto* boolean = value.boolean())
        return plist_new_bool(*boolean ? 1 : 0);
    if (const auto* date = value.date()) {
        // libplist keeps 32-bit seconds from 2001: years 1933 to 2069.
        std::int64_t seconds =
            std::clamp<std::int64_t>(date->seconds - kMacEpochOffset, INT32_MIN, INT32_MAX);
        return plist_new_date(std::int32_t(seconds), date->nanoseconds / 1000);
    }
    if (const auto* data = value.data())
        return plist_new_data(data->bytes.data(), data->bytes.size());
    if (const auto* array = value.array()) {
        plist_t node = plist_new_array();
        for (const auto& item : *array)
            if (plist_t child = toNode(item))
                plist_array_append_item(node, child);
        return node;
    }
    if (const auto* dictionary = value.dictionary())
        return toDictionaryNode(*dictionary);
    return nullptr;
}

int clampToInt(std::int64_t value) {
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

/// Leading blanks, an optional sign, then the leading decimal digits; saturates like the
/// platform's conversion does.
int intFromText(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::int64_t magnitude = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > std::int64_t(INT_MAX) + 1)
            magnitude = std::int64_t(INT_MAX) + 1;
    }
    return clampToInt(negative ? -magnitude : magnitude);
}

} // namespace

const PlistArray* PlistValue::array() const {
    const auto* array = std::get_if<std::shared_ptr<PlistArray>>(&storage_);
    return array ? array->get() : nullptr;
}

const PlistDictionary* PlistValue::dictionary() const {
    const auto* dictionary = std::get_if<std::shared_ptr<PlistDictionary>>(&storage_);
    return dictionary ? dictionary->get() : nullptr;
}

std::optional<PlistDictionary> parsePlist(const Bytes& bytes) {
    if (!plistWithinLimits(bytes))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), std::uint32_t(bytes.size()), &root);
    PlistHandle handle(root);
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    return convertDictionary(root);
}

std::optional<PlistDictionary> readPlistFile(const std::string& path) {
    auto attributes = platform::attributes(path);
    if (!attributes || attributes->isDirectory || attributes->size > PlistLimits{}.maxBytes)
        return std::nullopt;
    auto bytes = platform::readFile(path);
    if (!bytes)
        return std::nullopt;
    return parsePlist(*bytes);
}

bool writePlistFile(const std::string& path, const PlistDictionary& dictionary) {
    PlistHandle root(toDictionaryNode(dictionary));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml)
        return false;
    Bytes bytes(xml, length);
    plist_to_xml_free(xml);
    return platform::writeFile(path, bytes, true);
}

int intValue(const PlistValue* value) {
    if (!value)
        return 0;
    if (const auto* integer = value->integer())
        return clampToInt(*integer);
    if (const auto* real = value->real()) {
        if (std::isnan(*real))
            return 0;
        double truncated = std::trunc(*real);
        if (truncated >= double(INT_MAX))
            return INT_MAX;
        if (truncated <= double(INT_MIN))
            return INT_MIN;
        return int(truncated);
    }
    if (const auto* text = value->string())
        return intFromText(*text);
    return 0;
}

bool switchValue(const PlistValue* value, const std::string& onText) {
    const std::string* text = value ? value->string() : nullptr;
    return text && *text == onText;
}

std::optional<std::string> textValue(const PlistValue* value) {
    if (const std::string* text = value ? value->string() : nullptr)
        return *text;
    return std::nullopt;
}

const PlistValue* lookup(const PlistDictionary* dictionary, const std::string& key) {
    if (!dictionary)
        return nullptr;
    auto found = dictionary->find(key);
    return found == dictionary->end() ? nullptr : &found->second;
}

const PlistDictionary* subDictionary(const PlistDictionary* dictionary, const std::string& key) {
    const PlistValue* value = lookup(dictionary, key);
    return value ? value->dictionary() : nullptr;
}

int intForKey(const PlistDictionary* dictionary, const std::string& key) {
    return intValue(lookup(dictionary, key));
}

bool switchForKey(const PlistDictionary* dictionary, const std::string& key,
                  const std::string& onText) {
    return switchValue(lookup(dictionary, key), onText);
}

std::optional<std::string> textForKey(const PlistDictionary* dictionary, const std::string& key) {
    return textValue(lookup(dictionary, key));
}

std::optional<platform::Timestamp> dateForKey(const PlistDictionary* dictionary,
                                              const std::string& key) {
    const PlistValue* value = lookup(dictionary, key);
    const platform::Timestamp* date = value ? value->date() : nullptr;
    if (!date)
        return std::nullopt;
    return *date;
}

std::string numberedKey(const std::string& word, int n) {
    return word + std::to_string(n);
}

std::vector<int> presentNumbers(const PlistDictionary* dictionary, const std::string& word,
                                int count) {
    std::vector<int> numbers;
    if (!dictionary)
        return numbers;
    for (const auto& [key, value] : *dictionary) {
        // Decimal without leading zeros, at most ten digits: what numberedKey writes.
        if (!key.starts_with(word) || key.size() == word.size() || key.size() > word.size() + 10)
            continue;
        const std::string digits = key.substr(word.size());
        if (digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long long n = std::stoll(digits);
        if (n >= 1 && n <= count)
            numbers.push_back(static_cast<int>(n));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

} // namespace korvun::package
