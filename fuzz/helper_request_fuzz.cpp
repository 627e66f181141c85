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
    korvun::helper::PathGuard guard(scopeFolder() + "/allowed");
    std::string error;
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
        // The scope as the helper takes it: declarations until its end, then checked requests.
        switch (request->operation) {
        case HelperOperation::DeclareRepair:
            if (!guard.fixed())
                guard.declareRepair(request->path, &error);
            break;
        case HelperOperation::DeclareRestore:
            if (!guard.fixed())
                guard.declareRestore(request->path, &error);
            break;
        case HelperOperation::EndOfScope:
            guard.fix();
            break;
        case HelperOperation::RestoreOwner:
            (void)guard.checkRestore(request->path, &error);
            break;
        default:
            // A path to repair lies inside the target, whatever the request said.
            if (auto path = guard.checkRepair(request->path, &error))
                if (!isWithin(*path, guard.target()))
                    std::abort();
        }
    }
    return 0;
}
