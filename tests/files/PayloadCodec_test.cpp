#include "files/PayloadCodec.h"

#include "platform/Localization.h"
#include "support/RecordingHost.h"

#include <zlib.h>

#include <random>

using namespace korvun;
using korvun::testing::RecordingHost;

namespace {

Bytes randomBytes(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(length, '\0');
    for (char& byte : bytes)
        byte = char(random() % 7); // compressible, not trivially
    return bytes;
}

/// A container by hand: any header, any stream.
Bytes container(std::uint32_t announced, const Bytes& payload) {
    Bytes stream(compressBound(payload.size()), '\0');
    uLongf length = stream.size();
    ::compress(reinterpret_cast<Bytef*>(stream.data()), &length,
               reinterpret_cast<const Bytef*>(payload.data()), payload.size());
    stream.resize(length);
    return formats::payloadContainerHeader(announced) + stream;
}

void expectReport(const RecordingHost& host, const std::string& log, const std::string& title,
                  const std::string& message) {
    ASSERT_EQ(host.events.size(), 2u);
    EXPECT_EQ(host.events[0], "log:" + log); // the log line comes first, then the alert
    ASSERT_EQ(host.alerts.size(), 1u);
    const auto& alert = host.alerts[0];
    EXPECT_EQ(alert.kind, AlertKind::Critical);
    EXPECT_EQ(alert.title, title);
    EXPECT_EQ(alert.message, message);
    EXPECT_EQ(alert.defaultButton, "OK");
    EXPECT_EQ(alert.alternateButton, "");
    EXPECT_EQ(alert.otherButton, "");
}

} // namespace

TEST(PayloadCodec, RoundTripsPayloadsOfEverySize) {
    RecordingHost host;
    PayloadCodec codec(&host);
    for (std::size_t length : {0u, 1u, 1000u, 70000u, 1u << 20}) {
        Bytes payload = randomBytes(length, unsigned(length));
        auto packed = codec.compress(payload);
        ASSERT_TRUE(packed);
        EXPECT_EQ(packed->substr(0, 4), formats::payloadContainerHeader(std::uint32_t(length)));
        EXPECT_EQ(codec.decompress(packed), payload);
    }
    EXPECT_TRUE(host.events.empty());
}

TEST(PayloadCodec, HeaderIsLittleEndian) {
    EXPECT_EQ(formats::payloadContainerHeader(1000), std::string("\xE8\x03\x00\x00", 4));
    EXPECT_EQ(formats::payloadContainerHeader(0x01020304), std::string("\x04\x03\x02\x01", 4));
    Bytes packed = *PayloadCodec().compress(Bytes());
    EXPECT_EQ(packed.substr(0, 4), std::string(4, '\0'));
}

TEST(PayloadCodec, NothingGivesNothingQuietly) {
    RecordingHost host;
    PayloadCodec codec(&host);
    EXPECT_FALSE(codec.compress(std::nullopt));
    EXPECT_FALSE(codec.decompress(std::nullopt));
    EXPECT_TRUE(host.events.empty());
}

TEST(PayloadCodec, LongerAnnouncedLengthIsZeroFilled) {
    RecordingHost host;
    auto payload = PayloadCodec(&host).decompress(container(10, "abc"));
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, std::string("abc\0\0\0\0\0\0\0", 10));
    EXPECT_TRUE(host.events.empty());
}

TEST(PayloadCodec, ShorterAnnouncedLengthIsAMemoryError) {
    RecordingHost host;
    EXPECT_FALSE(PayloadCodec(&host).decompress(container(2, "abcdef")));
    expectReport(host, "Error decompressing: Memory Error!", "Error decompressing",
                 "Memory Error!");
}

TEST(PayloadCodec, DamagedStreamIsCorruptData) {
    RecordingHost host;
    Bytes damaged = container(6, "abcdef");
    damaged[5] = char(damaged[5] ^ 0x5A);
    EXPECT_FALSE(PayloadCodec(&host).decompress(damaged));
    expectReport(host, "Error decompressing: Corrupt Data!", "Error decompressing",
                 "Corrupt Data!");
}

TEST(PayloadCodec, ImpossibleAnnouncedLengthIsRefusedWithoutAllocating) {
    // Four gigabytes out of a few bytes of stream: deflate cannot expand that far, so it is
    // refused before any buffer is sized by it.
    for (std::uint32_t announced : {0xFFFFFFFFu, 1u << 30}) {
        RecordingHost host;
        EXPECT_FALSE(PayloadCodec(&host).decompress(container(announced, "abc")));
        expectReport(host, "Error decompressing: Memory Error!", "Error decompressing",
                     "Memory Error!");
    }
    // A damaged stream is corrupt whatever length its header announces.
    Bytes damaged = container(0xFFFFFFFFu, "abcdef");
    damaged[5] = char(damaged[5] ^ 0x5A);
    RecordingHost host;
    EXPECT_FALSE(PayloadCodec(&host).decompress(damaged));
    expectReport(host, "Error decompressing: Corrupt Data!", "Error decompressing",
                 "Corrupt Data!");
    // At the bound a long run still inflates to its true length.
    Bytes run(1 << 20, 'x');
    auto packed = PayloadCodec().compress(run);
    ASSERT_TRUE(packed);
    EXPECT_EQ(PayloadCodec().decompress(packed), run);
}

TEST(PayloadCodec, ContainerShorterThanItsHeaderGivesNothing) {
    for (std::size_t length = 0; length < 4; ++length) {
        RecordingHost host;
        EXPECT_FALSE(PayloadCodec(&host).decompress(Bytes(length, '\x01')));
        expectReport(host, "Error decompressing: Corrupt Data!", "Error decompressing",
                     "Corrupt Data!");
    }
    RecordingHost host;
    EXPECT_FALSE(PayloadCodec(&host).decompress(formats::payloadContainerHeader(5)));
    EXPECT_EQ(host.alerts.size(), 1u);
}

TEST(PayloadCodec, AlertTextsAreLocalizedButTheLogIsNot) {
    platform::setLocalizationTable({{"Error decompressing", "Erreur de décompression"},
                                    {"Corrupt Data!", "Données corrompues !"},
                                    {"OK", "D'accord"}});
    RecordingHost host;
    EXPECT_FALSE(PayloadCodec(&host).decompress(Bytes("\x03\x00\x00\x00garbage", 11)));
    platform::setLocalizationTable({});
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].title, "Erreur de décompression");
    EXPECT_EQ(host.alerts[0].message, "Données corrompues !");
    EXPECT_EQ(host.alerts[0].defaultButton, "D'accord");
    EXPECT_EQ(host.logLines(), std::vector<std::string>{"Error decompressing: Corrupt Data!"});
}

TEST(PayloadCodec, WithoutHostOnlyTheLogLine) {
    RecordingHost recorder; // captures the log; not handed to the codec
    EXPECT_FALSE(PayloadCodec().decompress(Bytes("\x03\x00\x00\x00garbage", 11)));
    EXPECT_TRUE(recorder.alerts.empty());
    EXPECT_EQ(recorder.logLines().size(), 1u);
}
