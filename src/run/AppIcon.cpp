#include "run/AppIcon.h"

#include "formats/ResourceMap.h"
#include "platform/FileSystem.h"
#include "platform/Forks.h"

namespace korvun {
namespace {

constexpr std::uint32_t kIconFamilyType = formats::fourCharCode("icns");
constexpr std::int16_t kCustomIconId = -16455;

/// The file whose resource fork holds the item's custom icon.
std::string iconHolder(const std::string& path) {
    bool isDirectory = false;
    if (platform::exists(path, &isDirectory) && isDirectory)
        return platform::appendingPathComponent(path, "Icon\r");
    return path;
}

} // namespace

void getIconFromApp(PatchSession::State& state, const std::string& path) {
    state.keptIcon.reset();
    const auto fork = platform::readResourceFork(iconHolder(path));
    if (fork)
        if (auto icon = formats::findResource(*fork, kIconFamilyType, kCustomIconId))
            state.keptIcon = std::move(*icon);
}

void setIconFromApp(PatchSession::State& state, const std::string& path) {
    // An icon is put on an item, never on an empty file made for it where nothing is.
    if (!state.keptIcon || !platform::exists(path))
        return;
    const std::string holder = iconHolder(path);
    if (!platform::exists(holder) && !platform::writeFile(holder, {}))
        return;
    formats::Resource icon;
    icon.type = kIconFamilyType;
    icon.id = kCustomIconId;
    icon.data = *state.keptIcon;
    const Bytes fork = platform::readResourceFork(holder).value_or(Bytes{});
    platform::writeResourceFork(holder, formats::withResource(fork, icon));

    auto info = platform::readFinderInfo(path).value_or(platform::FinderInfo{});
    info.finderFlags |= platform::kHasCustomIconFlag;
    platform::writeFinderInfo(path, info);
}

} // namespace korvun
