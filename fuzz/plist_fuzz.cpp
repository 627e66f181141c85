// Property lists as the package reader sees them: the structural guard, libplist, the value
// tree, and the lenient reading of every value the package's keys may hold.
#include "package/Plist.h"

#include <cstddef>
#include <cstdint>

using namespace korvun::package;

namespace {

void readLeniently(const PlistDictionary& dictionary, int depth) {
    for (const auto& [key, value] : dictionary) {
        (void)intValue(&value);
        (void)switchValue(&value);
        (void)switchValue(&value, "1");
        (void)textValue(&value);
        (void)dateForKey(&dictionary, key);
        if (const PlistDictionary* inner = value.dictionary(); inner && depth < 4)
            readLeniently(*inner, depth + 1);
    }
    for (const char* word : {"File", "Special", "Script"}) {
        const int count = intForKey(&dictionary, std::string("NumberOf") + word);
        for (int n = 1; n <= count && n <= 64; ++n)
            (void)subDictionary(&dictionary, numberedKey(word, n));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const korvun::Bytes bytes(reinterpret_cast<const char*>(data), size);
    if (auto dictionary = parsePlist(bytes))
        readLeniently(*dictionary, 0);
    return 0;
}
