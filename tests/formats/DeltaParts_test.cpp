#include "formats/DeltaParts.h"

#include <gtest/gtest.h>

using namespace korvun::formats;

namespace {

struct Step {
    std::uint64_t oldAt, newAt, length;
};

TEST(PartTrust, DistrustsTheNewBytesFromTheFirstUnknownOldByteOn) {
    // Three parts of four old and four new bytes, and an empty one between the first two.
    const std::vector<DeltaPart> parts = {{4, 4}, {0, 0}, {4, 4}, {4, 4}};
    struct Case {
        const char* name;
        std::vector<bool> known;
        std::vector<Step> steps;
        std::vector<bool> made;
    };
    const std::vector<Case> cases = {
        {"each part from its own old bytes",
         {true, false, false, true},
         {{0, 0, 4}, {4, 4, 4}, {8, 8, 4}},
         {true, false, false, true}},
        {"a copy of an unknown part",
         {true, true, false, true},
         {{4, 8, 4}},
         {true, true, false, false}},
        {"known old bytes, then unknown: the carry spoils the rest",
         {true, true, false, true},
         {{2, 0, 4}},
         {false, true, false, true}},
        {"unknown old bytes, then known: only the first new part",
         {true, true, false, true},
         {{6, 2, 4}},
         {false, true, false, true}},
        {"an empty unknown part holds no bytes",
         {true, false, true, true},
         {{2, 2, 4}},
         {true, false, true, true}},
        {"nothing read", {true, true, false, true}, {{4, 8, 0}}, {true, true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartTrust trust(parts, c.known);
        for (const Step& step : c.steps)
            trust.step(step.oldAt, step.newAt, step.length);
        EXPECT_EQ(trust.made(), c.made);
    }
}

} // namespace
