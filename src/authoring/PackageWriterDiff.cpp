#include "authoring/PackageWriterDiff.h"

#include "files/Prebinding.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "run/PatchManager.h"

namespace korvun::package {
namespace {

const char kDiffTool[] = "/usr/bin/diff";

/// A header label GNU patch reads back as one name: no control characters.
std::string headerLabel(const std::string& label) {
    std::string clean;
    for (char c : label)
        clean += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '_' : c;
    while (!clean.empty() && clean.front() == '/')
        clean.erase(clean.begin());
    return clean.empty() ? "file" : clean;
}

/// Writes bytes to a new file of the temporary folder; empty when that fails.
std::string scratchFile(platform::TempFolder& temp, const Bytes& bytes, const char* hint) {
    std::string path = temp.uniquePath(hint);
    return platform::writeFile(path, bytes, false) ? path : std::string();
}

} // namespace

Bytes unprebound(const Bytes& bytes, const std::string& resources, platform::TempFolder& temp) {
    const std::string copy = scratchFile(temp, bytes, "unprebind");
    if (copy.empty())
        return bytes;
    PrebindingManager(resources).unprebindFile(copy);
    auto result = platform::readFile(copy);
    platform::removeItem(copy);
    return result ? *result : bytes;
}

std::optional<ForkDiff> makeForkDiff(const Bytes& oldBytes, const Bytes& newBytes,
                                     const std::string& label, bool unprebind,
                                     const std::string& resources, platform::TempFolder& temp,
                                     std::string* error, bool prove) {
    // What the applier patches: the old bytes unprebound where asked, then normalised.
    const Bytes base =
        normalizeLineEnds(unprebind ? unprebound(oldBytes, resources, temp) : oldBytes);
    const std::string from = scratchFile(temp, base, "old");
    const std::string to = scratchFile(temp, newBytes, "new");
    if (from.empty() || to.empty()) {
        *error = "cannot write to the temporary folder " + temp.path();
        return std::nullopt;
    }
    const std::string name = headerLabel(label);
    platform::ProcessSpec spec;
    spec.program = kDiffTool;
    spec.args = {"--text", "--unified", "--label", name, "--label", name, from, to};
    spec.captureOutput = true;
    const platform::ProcessResult result = platform::runProcess(spec);
    platform::removeItem(from);
    platform::removeItem(to);
    if (!result.started || result.signal != 0 || result.exitStatus > 1) {
        *error = std::string(kDiffTool) + " failed on " + label +
                 (result.started ? "" : ": " + result.error);
        return std::nullopt;
    }

    ForkDiff diff{result.output, false};
    if (diff.diff.empty() || !prove)
        return diff; // empty: the old bytes normalise to the new ones, no diff can be written
    if (!proveForkDiff(diff, oldBytes, newBytes, unprebind, resources, temp)) {
        *error = "cannot write to the temporary folder " + temp.path();
        return std::nullopt;
    }
    return diff;
}

bool proveForkDiff(ForkDiff& diff, const Bytes& oldBytes, const Bytes& newBytes, bool unprebind,
                   const std::string& resources, platform::TempFolder& temp) {
    // The trial: the run's own diff applier on the old bytes as they lie in the target.
    const std::string file = scratchFile(temp, oldBytes, "trial");
    const std::string patch = scratchFile(temp, diff.diff, "diff");
    if (file.empty() || patch.empty())
        return false;
    PatchManager applier(nullptr, resources, &temp);
    applier.patchFile(file, patch, false, unprebind);
    const auto patched = platform::readFile(file);
    diff.reproduces = !diff.diff.empty() && !applier.hasError() && patched && *patched == newBytes;
    platform::removeItem(file);
    platform::removeItem(patch);
    return true;
}

} // namespace korvun::package
