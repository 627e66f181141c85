#include "formats/PieceFanOut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using korvun::formats::PieceFanOut;

namespace {

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k)
        bytes[k] = char((k * 131 + k / 997) & 0xFF);
    return bytes;
}

} // namespace

// Bytes put whole, in small and large pieces, or read in place reach every stage in order.
TEST(PieceFanOut, EveryStageTakesAllTheBytesInOrder) {
    const std::string bytes = pattern((3u << 20) + 12345);
    for (const std::size_t step : {std::size_t{1000}, std::size_t{300000}, bytes.size()}) {
        for (const bool inPlace : {false, true}) {
            std::string first, second;
            bool firstRan = false;
            PieceFanOut fan({[&](std::string_view piece) {
                                 EXPECT_TRUE(firstRan);
                                 first.append(piece);
                                 return true;
                             },
                             [&](std::string_view piece) {
                                 second.append(piece);
                                 return true;
                             }},
                            [&] { firstRan = true; });
            ASSERT_TRUE(fan.start());
            for (std::size_t at = 0; at < bytes.size(); at += step) {
                const std::string_view part = std::string_view(bytes).substr(at, step);
                if (!inPlace) {
                    ASSERT_TRUE(fan.put(part));
                    continue;
                }
                for (std::string_view left = part; !left.empty();) {
                    const auto room = fan.room();
                    const std::size_t taken = std::min(room.size(), left.size());
                    std::memcpy(room.data(), left.data(), taken);
                    left.remove_prefix(taken);
                    ASSERT_TRUE(fan.commit(taken));
                }
            }
            ASSERT_TRUE(fan.finish());
            EXPECT_TRUE(first == bytes) << step << " " << inPlace;
            EXPECT_TRUE(second == bytes) << step << " " << inPlace;
        }
    }
}

// A stage that refuses stops them all: no stage takes a piece after the refused one.
TEST(PieceFanOut, ARefusalStopsEveryStage) {
    const std::string bytes = pattern(4u << 20);
    int takenByWriter = 0;
    std::string digested;
    PieceFanOut fan({[&](std::string_view) { return ++takenByWriter < 2; },
                     [&](std::string_view piece) {
                         digested.append(piece);
                         return true;
                     }});
    ASSERT_TRUE(fan.start());
    const bool put = fan.put(bytes);
    EXPECT_FALSE(fan.finish() && put);
    EXPECT_EQ(takenByWriter, 2);
    EXPECT_LT(digested.size(), bytes.size());
}
