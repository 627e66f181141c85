#include "files/PayloadCodec.h"

#include "host/RunHost.h"
#include "platform/DevLog.h"
#include "platform/Localization.h"

namespace korvun {

std::optional<Bytes> PayloadCodec::compress(const std::optional<Bytes>& bytes) const {
    if (!bytes)
        return std::nullopt;
    auto result = formats::packPayloadContainer(*bytes);
    if (!result.bytes)
        report(result.failure, true);
    return std::move(result.bytes);
}

std::optional<Bytes> PayloadCodec::decompress(const std::optional<Bytes>& container) const {
    if (!container)
        return std::nullopt;
    auto result = formats::unpackPayloadContainer(*container);
    if (!result.bytes)
        report(result.failure, false);
    return std::move(result.bytes);
}

void PayloadCodec::report(formats::PayloadFailure failure, bool compressing) const {
    const bool corrupt = failure == formats::PayloadFailure::CorruptData;
    const char* title = compressing ? "Error compressing" : "Error decompressing";
    const char* message = corrupt ? "Corrupt Data!" : "Memory Error!";
    // The compressing side's log line has always had a blank before its colon.
    platform::devLog(std::string(title) + (compressing ? " : " : ": ") + message);
    if (host_)
        host_->ask({QuestionId::PayloadUnreadable, AlertKind::Critical, platform::localized(title),
                    platform::localized(message), platform::localized("OK"), "", "",
                    Answer::Default});
}

} // namespace korvun
