#include "redo_prebinding/Normalize.h"

#include <gtest/gtest.h>

#include <random>

#include "redo_prebinding/MachOFixtures.h"

namespace korvun::prebinding {
namespace {

using fixtures::Variant;

struct FixtureCase {
    const char* name;
    std::vector<uint8_t> (*build)(Variant, fixtures::Libraries);
};

std::vector<uint8_t> thinPowerPC(Variant v, fixtures::Libraries l) {
    return fixtures::buildImage(fixtures::kPowerPC, v, l);
}
std::vector<uint8_t> thinX86_64(Variant v, fixtures::Libraries l) {
    return fixtures::buildImage(fixtures::kX86_64, v, l);
}
std::vector<uint8_t> thinI386(Variant v, fixtures::Libraries l) {
    return fixtures::buildImage(fixtures::kI386, v, l);
}
std::vector<uint8_t> fat(Variant v, fixtures::Libraries l) {
    return fixtures::buildFat(v, l);
}

const FixtureCase kFixtures[] = {
    {"thin 32-bit big-endian", thinPowerPC},
    {"thin 64-bit little-endian", thinX86_64},
    {"thin 32-bit little-endian with a jump table", thinI386},
    {"fat", fat},
};

TEST(NormalizePrebinding, PrebindingsAgainstAnyLibrariesBecomeTheUnboundImage) {
    for (const FixtureCase& fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        const std::vector<uint8_t> unbound = fixture.build(Variant::Unbound, {});
        for (const fixtures::Libraries& libraries :
             {fixtures::kLibrariesV1, fixtures::kLibrariesV2}) {
            std::vector<uint8_t> bytes = fixture.build(Variant::Prebound, libraries);
            ASSERT_NE(bytes, unbound);
            const Result result = normalizePrebinding(bytes);
            EXPECT_EQ(result.outcome, Outcome::Unprebound) << result.reason;
            EXPECT_EQ(bytes, unbound);
        }
    }
}

TEST(NormalizePrebinding, LeavesFilesWithoutPrebindingAsTheyWere) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        Outcome outcome;
    };
    const std::string text = "#!/bin/sh\necho not a Mach-O file\n";
    // A Java class file starts with the fat magic; its version reads as 50 architectures.
    const std::vector<uint8_t> javaClass = {0xca, 0xfe, 0xba, 0xbe, 0x00, 0x00, 0x00, 0x32,
                                            0x00, 0x10, 0x0a, 0x00, 0x03, 0x00, 0x0d, 0x07};
    std::vector<Case> cases = {
        {"text", std::vector<uint8_t>(text.begin(), text.end()), Outcome::NotMachO},
        {"empty", {}, Outcome::NotMachO},
        {"java class", javaClass, Outcome::NotMachO},
        {"fat holding an archive",
         fixtures::buildFat({{fixtures::kPowerPC, {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'}}}),
         Outcome::NotPrebound},
    };
    for (const FixtureCase& fixture : kFixtures)
        cases.push_back({fixture.name, fixture.build(Variant::Unbound, {}), Outcome::NotPrebound});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        EXPECT_EQ(normalizePrebinding(bytes).outcome, c.outcome);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(mayBeMachO(c.bytes), c.outcome != Outcome::NotMachO);
    }
}

void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value, bool bigEndian) {
    for (unsigned i = 0; i < 4; ++i)
        bytes[offset + (bigEndian ? 3 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(NormalizePrebinding, RejectsDamagedFiles) {
    constexpr size_t kSizeofcmds = 20;
    constexpr size_t kFirstCommand = 28;                         // 32-bit header
    constexpr size_t kTextSectionOffset = 28 + 56 + 56 + 32 + 8; // __text's offset field
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>&);
        const char* reason;
    };
    const Case cases[] = {
        {"load commands past the end", [](auto& b) { put32(b, kSizeofcmds, 0x7fffff00, true); },
         "the load commands run past the end of the file"},
        {"a command past sizeofcmds", [](auto& b) { put32(b, kFirstCommand + 4, 0x10000, true); },
         "load command 0 runs past the end of the load commands"},
        {"a command of size zero", [](auto& b) { put32(b, kFirstCommand + 4, 0, true); },
         "load command 0 has an invalid size 0"},
        {"load commands overlapping a section", [](auto& b) { put32(b, kSizeofcmds, 0x500, true); },
         "section __TEXT,__text overlaps the load commands"},
        {"a section inside the load commands",
         [](auto& b) { put32(b, kTextSectionOffset, 0x40, true); },
         "section __TEXT,__text overlaps the load commands"},
        {"truncated", [](auto& b) { b.resize(0x2010); },
         "segment __LINKEDIT runs past the end of the file"},
        {"truncated header", [](auto& b) { b.resize(20); },
         "the Mach-O header runs past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = fixtures::buildImage(fixtures::kPowerPC, Variant::Prebound);
        c.damage(bytes);
        const Result result = normalizePrebinding(bytes);
        EXPECT_EQ(result.outcome, Outcome::Damaged);
        EXPECT_EQ(result.reason, c.reason);
    }
}

TEST(NormalizePrebinding, RejectsDamagedFatFiles) {
    constexpr size_t kFirstArch = 8;
    constexpr size_t kSecondArch = 28;
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>&);
        const char* reason;
    };
    const Case cases[] = {
        {"overlapping architectures", [](auto& b) { put32(b, kSecondArch + 8, 0x1800, true); },
         "architecture 0 and architecture 1 overlap"},
        {"an architecture past the end",
         [](auto& b) { put32(b, kSecondArch + 12, 0x7fffffff, true); },
         "architecture 1 runs past the end of the file"},
        {"an architecture over the fat header", [](auto& b) { put32(b, kFirstArch + 8, 0, true); },
         "architecture 0 overlaps the fat header"},
        {"a damaged architecture", [](auto& b) { put32(b, 0x1000 + 20, 0x7fffff00, true); },
         "architecture 0: the load commands run past the end of the file"},
        {"a truncated architecture table", [](auto& b) { b.resize(20); },
         "the fat header runs past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = fixtures::buildFat(Variant::Prebound);
        c.damage(bytes);
        const Result result = normalizePrebinding(bytes);
        EXPECT_EQ(result.outcome, Outcome::Damaged);
        EXPECT_EQ(result.reason, c.reason);
    }
}

// Hostile bytes must never crash the normalizer; what it rewrites keeps its size, and a second
// run over its output finds nothing left to unprebind or to reject.
TEST(NormalizePrebinding, SurvivesRandomMutations) {
    const uint32_t interesting[] = {0,          1,          4,          8,          0x10,
                                    0x7fffffff, 0x80000000, 0xffffffff, 0xfffffff8, 0x1000};
    std::mt19937 random(20261222);
    for (const FixtureCase& fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        const std::vector<uint8_t> original = fixture.build(Variant::Prebound, {});
        for (int round = 0; round < 10000; ++round) {
            std::vector<uint8_t> bytes = original;
            const int mutations = 1 + static_cast<int>(random() % 4);
            for (int m = 0; m < mutations; ++m) {
                // Most damage goes to the headers and load commands, where structure lives.
                const size_t span =
                    random() % 3 == 0 ? bytes.size() : std::min<size_t>(bytes.size(), 0x1400);
                const size_t at = (random() % span) & ~size_t{3};
                if (random() % 2 == 0 && at + 4 <= bytes.size())
                    put32(bytes, at, interesting[random() % std::size(interesting)],
                          random() % 2 == 0);
                else
                    bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
            }
            if (random() % 10 == 0)
                bytes.resize(random() % bytes.size());
            const size_t size = bytes.size();
            if (normalizePrebinding(bytes).outcome != Outcome::Unprebound)
                continue;
            ASSERT_EQ(bytes.size(), size);
            const std::vector<uint8_t> once = bytes;
            ASSERT_EQ(normalizePrebinding(bytes).outcome, Outcome::NotPrebound);
            ASSERT_EQ(bytes, once);
        }
    }
}

} // namespace
} // namespace korvun::prebinding
