#include "run/ReplaceItem.h"

#include "platform/FileSystem.h"
#include "run/RunJournal.h"

#include <atomic>
#include <unistd.h>

namespace korvun {

std::string besidePath(const std::string& destination) {
    static std::atomic<unsigned long> counter{0};
    const std::string folder = platform::deletingLastPathComponent(destination);
    const std::string name = platform::lastPathComponent(destination);
    for (;;) {
        const std::string candidate =
            platform::appendingPathComponent(folder, ".korvun-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(++counter) + "-" + name);
        if (!platform::attributes(candidate, platform::AttributeLookup::StatusOnly))
            return candidate;
    }
}

bool swapInto(const std::string& beside, const std::string& destination, RunJournal* journal) {
    const auto old = platform::attributes(destination, platform::AttributeLookup::StatusOnly);
    const auto fresh = platform::attributes(beside, platform::AttributeLookup::StatusOnly);
    if (!fresh)
        return false;
    if (!old || (!old->isDirectory && !fresh->isDirectory)) {
        if (journal && !journal->willReplace(destination, beside))
            return false;
        return platform::moveItem(beside, destination);
    }

    // The journal may want the old item moved into its backup rather than removed.
    std::string aside;
    if (journal) {
        const auto keptAt = journal->willReplaceFolder(destination, beside);
        if (!keptAt)
            return false;
        aside = *keptAt;
    }
    const bool removeAside = aside.empty();
    if (removeAside)
        aside = besidePath(destination);
    if (!platform::moveItem(destination, aside))
        return false;
    if (!platform::moveItem(beside, destination)) {
        platform::moveItem(aside, destination);
        return false;
    }
    if (removeAside)
        platform::removeItem(aside);
    return true;
}

bool separatedFromOtherNames(const std::string& path, RunJournal* journal) {
    const auto found = platform::attributes(path, platform::AttributeLookup::StatusOnly);
    if (!found || found->isDirectory || found->isSymlink || found->linkCount < 2)
        return true;
    const std::string beside = besidePath(path);
    if (platform::copyItem(path, beside) && swapInto(beside, path, journal))
        return true;
    platform::removeItem(beside);
    return false;
}

} // namespace korvun
