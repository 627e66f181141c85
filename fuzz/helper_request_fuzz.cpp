// The privileged helper's requests: the frame length, the NUL-separated fields, and the path
// guard that judges the path of each request. Requests are decoded and judged, never carried
// out, so nothing on the machine changes.
#include "helper/PathGuard.h"
#include "platform/HelperProtocol.h"
#include "platform/PathResolution.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

using namespace korvun::platform;

namespace {

const std::string& scopeFolder() {
    static const std::string scope = [] {
        std::filesystem::path folder =
            std::filesystem::temp_directory_path() / "korvun-fuzz-helper";
        std::filesystem::create_directories(folder / "allowed" / "inner");
        return folder.string();
    }();
    return scope;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvun::helper::PathGuard guard(scopeFolder());
    std::string error;
    guard.allow(scopeFolder() + "/allowed", &error);
    std::string_view stream(reinterpret_cast<const char*>(data), size);
    // The stream as the helper reads it: frames until one does not fit.
    while (stream.size() >= 4) {
        const std::uint32_t length =
            decodeFrameLength(reinterpret_cast<const unsigned char*>(stream.data()));
        stream.remove_prefix(4);
        if (length > kMaxRequestBytes || length > stream.size())
            break;
        std::optional<HelperRequest> request = decodeRequestBody(stream.substr(0, length));
        stream.remove_prefix(length);
        if (!request)
            continue;
        if (decodeRequestBody(encodeRequest(*request).substr(4)) != request)
            std::abort();
        if (request->operation == HelperOperation::Allow)
            guard.allow(request->path, &error);
        else if (auto path = guard.check(request->path, &error))
            if (!isWithin(*path, guard.scope()))
                std::abort();
    }
    return 0;
}
