#include "formats/ResourceMap.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace korvun::formats {
namespace {

Bytes be(std::initializer_list<std::uint32_t> values, int width) {
    Bytes out;
    for (std::uint32_t v : values)
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            out.push_back(char((v >> shift) & 0xFF));
    return out;
}
Bytes be16(std::initializer_list<std::uint32_t> values) {
    return be(values, 2);
}
Bytes be32(std::initializer_list<std::uint32_t> values) {
    return be(values, 4);
}

void put32(Bytes& fork, std::size_t at, std::uint32_t value) {
    fork.replace(at, 4, be32({value}));
}
void put16(Bytes& fork, std::size_t at, std::uint32_t value) {
    fork.replace(at, 2, be16({value}));
}

std::vector<Resource> sampleResources() {
    return {
        {fourCharCode("scpt"), 128, "main", 0x20, Bytes("return 1\0\xff", 10)},
        {fourCharCode("scpt"), -3, std::nullopt, 0, Bytes()},
        {fourCharCode("icns"), -16455, std::nullopt, 0x04, Bytes(3000, '\x7f')},
        {fourCharCode("STR "), 0, std::string(""), 0, "x"},
        {fourCharCode("scpt"), 2, "second", 0, "-- two"},
    };
}

TEST(ResourceMap, WritesTheClassicLayout) {
    // One resource 'TEXT' 128 named "n" holding "ab", written out by hand.
    Bytes expected = be32({256, 256 + 6, 6, 28 + 2 + 8 + 12 + 2});
    expected.resize(256, '\0');
    expected += be32({2}) + "ab";
    expected += be32({256, 256 + 6, 6, 52});               // header copy
    expected += be32({0}) + be16({0, 0}) + be16({28, 50}); // handle, ref, attrs, offsets
    expected += be16({0}) + "TEXT" + be16({0, 10});        // one type, one ref, list at 10
    expected += be16({128, 0}) + '\x01' + Bytes(3, '\0') + be32({0}); // id, name, attrs, data
    expected += Bytes("\x01n", 2);

    const Bytes fork = buildResourceFork({{fourCharCode("TEXT"), 128, "n", 1, "ab"}});
    EXPECT_EQ(fork, expected);
}

TEST(ResourceMap, ReadsBackWhatItWrites) {
    const std::vector<Resource> resources = sampleResources();
    const std::optional<std::vector<Resource>> parsed =
        parseResourceFork(buildResourceFork(resources));
    ASSERT_TRUE(parsed);
    // Grouped by type in order of first appearance, each type's resources in the order given.
    const std::vector<Resource> grouped = {resources[0], resources[1], resources[4], resources[2],
                                           resources[3]};
    EXPECT_EQ(*parsed, grouped);
}

TEST(ResourceMap, EmptyForks) {
    EXPECT_EQ(parseResourceFork(Bytes()), std::vector<Resource>{});
    const Bytes noTypes = buildResourceFork({});
    EXPECT_FALSE(noTypes.empty());
    EXPECT_EQ(parseResourceFork(noTypes), std::vector<Resource>{});
    EXPECT_EQ(firstResourceOfType(noTypes, fourCharCode("scpt")), std::nullopt);
}

TEST(ResourceMap, FindsResources) {
    const Bytes fork = buildResourceFork(sampleResources());
    EXPECT_EQ(firstResourceOfType(fork, fourCharCode("scpt")), Bytes("return 1\0\xff", 10));
    EXPECT_EQ(firstResourceOfType(fork, fourCharCode("STR ")), "x");
    EXPECT_EQ(firstResourceOfType(fork, fourCharCode("TEXT")), std::nullopt);
    EXPECT_EQ(findResource(fork, fourCharCode("icns"), -16455), Bytes(3000, '\x7f'));
    EXPECT_EQ(findResource(fork, fourCharCode("scpt"), 2), "-- two");
    EXPECT_EQ(findResource(fork, fourCharCode("scpt"), 3), std::nullopt);
    EXPECT_EQ(findResource(Bytes("garbage"), fourCharCode("scpt"), 2), std::nullopt);
}

TEST(ResourceMap, WithResourceReplacesOrAdds) {
    const Bytes fork = buildResourceFork(sampleResources());
    const Resource icon{fourCharCode("icns"), -16455, std::nullopt, 0, "new icon"};

    const auto replaced = parseResourceFork(withResource(fork, icon));
    ASSERT_TRUE(replaced);
    ASSERT_EQ(replaced->size(), 5u);
    EXPECT_EQ((*replaced)[3], icon);

    const Resource other{fourCharCode("icns"), 1, "added", 0, "more"};
    const auto added = parseResourceFork(withResource(fork, other));
    ASSERT_TRUE(added);
    ASSERT_EQ(added->size(), 6u);
    EXPECT_EQ((*added)[4], other); // joins its type's group

    for (const Bytes& unreadable : {Bytes(), Bytes("not a fork at all")})
        EXPECT_EQ(parseResourceFork(withResource(unreadable, icon)), std::vector<Resource>{icon});
}

TEST(ResourceMap, RefusesWhatTheFormatCannotAddress) {
    std::vector<Resource> named;
    for (int i = 0; i < 300; ++i)
        named.push_back({fourCharCode("STR "), std::int16_t(i), std::string(255, 'n'), 0, "s"});
    EXPECT_EQ(tryBuildResourceFork(named), std::nullopt);
    EXPECT_TRUE(buildResourceFork(named).empty());

    std::vector<Resource> fewer(named.begin(), named.begin() + 200);
    const Bytes fork = buildResourceFork(fewer);
    ASSERT_EQ(parseResourceFork(fork)->size(), 200u);
    // Names start below 64 KiB: the 257th does not fit, and the fork is left as it was.
    Bytes grown = fork;
    for (int i = 0; i < 60; ++i)
        grown = withResource(
            grown, {fourCharCode("STR "), std::int16_t(1000 + i), std::string(255, 'y'), 0, ""});
    EXPECT_EQ(parseResourceFork(grown)->size(), 256u);
}

// Offsets inside the fork built from one 'scpt' and one 'icns' resource, both named.
struct Layout {
    Bytes fork = buildResourceFork(
        {{fourCharCode("scpt"), 1, "a", 0, "script"}, {fourCharCode("icns"), 2, "b", 0, "icon"}});
    std::size_t map = 256 + 10 + 8;
    std::size_t typeList = map + 28;
    std::size_t firstType = typeList + 2;
    std::size_t firstReference = typeList + 2 + 16;
    std::size_t secondReference = firstReference + 12;
};

TEST(ResourceMap, RefusesDamagedForks) {
    struct Case {
        const char* what;
        std::function<void(Bytes&, const Layout&)> damage;
    };
    const std::vector<Case> cases = {
        {"header cut short", [](Bytes& f, const Layout&) { f.resize(12); }},
        {"fork cut inside the map", [](Bytes& f, const Layout&) { f.resize(f.size() - 1); }},
        {"data runs past the fork", [](Bytes& f, const Layout&) { put32(f, 8, 0xFFFFFFF0); }},
        {"map offset past the fork", [](Bytes& f, const Layout&) { put32(f, 4, 0x7FFFFFFF); }},
        {"map offset wraps", [](Bytes& f, const Layout&) { put32(f, 4, 0xFFFFFFFF); }},
        {"map too short", [](Bytes& f, const Layout&) { put32(f, 12, 20); }},
        {"data inside the header", [](Bytes& f, const Layout&) { put32(f, 0, 4); }},
        {"map overlaps the data", [](Bytes& f, const Layout&) { put32(f, 8, 20); }},
        {"type list outside the map",
         [](Bytes& f, const Layout& l) { put16(f, l.map + 24, 0xFFF0); }},
        {"type list inside the map header",
         [](Bytes& f, const Layout& l) { put16(f, l.map + 24, 4); }},
        {"name list outside the map",
         [](Bytes& f, const Layout& l) { put16(f, l.map + 26, 0xFFF0); }},
        {"type count overruns the map",
         [](Bytes& f, const Layout& l) { put16(f, l.typeList, 0x00FF); }},
        {"reference count overruns the map",
         [](Bytes& f, const Layout& l) { put16(f, l.firstType + 4, 0x0FFF); }},
        {"reference list outside the map",
         [](Bytes& f, const Layout& l) { put16(f, l.firstType + 6, 0xFF00); }},
        {"reference list over the type list",
         [](Bytes& f, const Layout& l) { put16(f, l.firstType + 6, 2); }},
        {"two types share one reference list",
         [](Bytes& f, const Layout& l) { put16(f, l.firstType + 8 + 6, 18); }},
        {"name offset outside the map",
         [](Bytes& f, const Layout& l) { put16(f, l.firstReference + 2, 0x4000); }},
        {"name runs past the map", [](Bytes& f, const Layout&) { f[f.size() - 2] = char(0xF0); }},
        {"data offset outside the data",
         [](Bytes& f, const Layout& l) { f[l.firstReference + 5] = 0x10; }},
        {"data length runs past the data", [](Bytes& f, const Layout&) { put32(f, 266, 5); }},
        {"two resources share their data",
         [](Bytes& f, const Layout& l) { f[l.secondReference + 7] = 0; }},
        {"data entries overlap", [](Bytes& f, const Layout&) { put32(f, 256, 8); }},
    };
    const Layout layout;
    ASSERT_TRUE(parseResourceFork(layout.fork));
    for (const Case& c : cases) {
        Bytes damaged = layout.fork;
        c.damage(damaged, layout);
        EXPECT_EQ(parseResourceFork(damaged), std::nullopt) << c.what;
        EXPECT_EQ(firstResourceOfType(damaged, fourCharCode("scpt")), std::nullopt) << c.what;
    }
}

TEST(ResourceMap, SurvivesRandomDamage) {
    const Bytes valid = buildResourceFork(sampleResources());
    ASSERT_EQ(valid.substr(4, 4), be32({256 + 3037})); // where the map begins
    std::mt19937 random(20261222);
    int accepted = 0;
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 20000; ++round) {
        Bytes fork = valid;
        for (int m = 1 + round % 8; m > 0; --m) {
            // Mostly the header and the map, where the offsets and counts are.
            const std::size_t mapStart = 256 + 3037;
            const std::size_t at =
                byte(random) < 32 ? std::uniform_int_distribution<std::size_t>(0, 15)(random)
                : byte(random) < 16
                    ? std::uniform_int_distribution<std::size_t>(16, mapStart - 1)(random)
                    : std::uniform_int_distribution<std::size_t>(mapStart,
                                                                 valid.size() - 1)(random);
            if (at >= fork.size())
                continue;
            switch (byte(random) % 5) {
            case 0:
                fork.resize(at);
                break;
            case 1:
                fork[at] = char(fork[at] ^ (1 << (byte(random) % 8)));
                break;
            default:
                fork[at] = char(byte(random));
                break;
            }
        }
        const auto parsed = parseResourceFork(fork);
        if (!parsed)
            continue;
        ++accepted;
        std::size_t total = 0;
        for (const Resource& resource : *parsed)
            total += resource.data.size();
        ASSERT_LE(total, fork.size()) << "round " << round;
        const auto again = parseResourceFork(buildResourceFork(*parsed));
        ASSERT_TRUE(again) << "round " << round;
        EXPECT_EQ(again->size(), parsed->size()) << "round " << round;
    }
    EXPECT_GT(accepted, 100); // the damage leaves some forks readable, so both paths run
}

} // namespace
} // namespace korvun::formats
