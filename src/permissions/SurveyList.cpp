#include "permissions/SurveyList.h"

#include "platform/FileSystem.h"
#include "platform/PathResolution.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>

namespace korvun {
namespace {

/// What the survey found at one path of the target, once for every listed file that reaches it.
struct Candidate {
    bool present = false;            ///< something is there, links followed
    bool isFolder = false;           ///< a folder, links followed
    bool staysIn = false;            ///< a file whose way and destination both stay in the target
    std::optional<std::string> real; ///< where the path really leads, for a folder's items
};

/// The real path of a folder's item that is no link: the folder's real path and its name.
std::optional<std::string> realOfItem(const std::optional<std::string>& folderReal,
                                      const std::string& name) {
    if (!folderReal)
        return std::nullopt;
    std::string real = (*folderReal == "/" ? "" : *folderReal) + "/" + name;
    if (real.size() >= PATH_MAX)
        return std::nullopt;
    return real;
}

/// Looks at the paths of the target, each once. A listed path may climb out of the target with
/// "..", through a link on the way, or be a link that leads out; such a path is no business of
/// the survey, which would otherwise offer to change things outside the item. Every folder is
/// resolved once: an item's real path is its folder's real path and its name unless the item
/// is itself a link (or "."), which alone is resolved again.
class TargetSurvey {
  public:
    explicit TargetSurvey(const std::string& target)
        : target_(target), resolvedTarget_(platform::resolvedPath(target)) {}

    void addEntry(const std::string& originalPath, std::vector<std::string>& list) {
        std::string relative;
        std::optional<std::string> folderReal = resolvedTarget_;
        std::size_t start = 0;
        while (start <= originalPath.size()) {
            std::size_t end = originalPath.find('/', start);
            if (end == std::string::npos)
                end = originalPath.size();
            const std::string component = originalPath.substr(start, end - start);
            start = end + 1;
            if (component == "..")
                return;
            if (component.empty())
                continue;
            relative = relative.empty() ? component : relative + "/" + component;
            const std::string path = platform::appendingPathComponent(target_, relative);
            const std::optional<std::string> parentReal = folderReal;
            const Candidate& candidate = look(path, component, folderReal);
            folderReal = candidate.real;
            if (!candidate.present || candidate.isFolder || !candidate.staysIn)
                continue;
            const std::string parent = platform::deletingLastPathComponent(path);
            // A link on the way that stays in the target (a framework's Versions/Current) is
            // surveyed as the folder it leads to: the link's own rights say nothing of it.
            if (parentReal && resolvedTarget_ &&
                platform::isWithin(*parentReal, *resolvedTarget_)) {
                const std::string folder = target_ + parentReal->substr(resolvedTarget_->size());
                if (folder != parent) {
                    list.push_back(folder);
                    list.push_back(platform::appendingPathComponent(folder, component));
                    continue;
                }
            }
            if (parent.compare(0, target_.size(), target_) == 0)
                list.push_back(parent);
            list.push_back(path);
        }
    }

  private:
    const Candidate& look(const std::string& path, const std::string& name,
                          const std::optional<std::string>& folderReal) {
        auto found = known_.find(path);
        if (found == known_.end())
            found = known_.emplace(path, examine(path, name, folderReal)).first;
        return found->second;
    }

    Candidate examine(const std::string& path, const std::string& name,
                      const std::optional<std::string>& folderReal) const {
        Candidate candidate;
        std::optional<platform::ItemStat> item = platform::statItem(path);
        if (!item)
            return candidate;
        if (item->isSymlink || name == ".") {
            // Only a link (or ".") is resolved again; what it leads to tells whether it is a
            // folder, and a link to nothing is as good as nothing.
            candidate.real = platform::resolvedPath(path);
            if (!candidate.real || !(item = platform::statItem(*candidate.real)))
                return candidate;
        } else {
            candidate.real = realOfItem(folderReal, name);
        }
        candidate.present = true;
        candidate.isFolder = item->isDirectory;
        if (candidate.isFolder)
            return candidate;
        // The way to the item (its folder resolved, the item as it stands) and where it leads
        // must both stay in the target. "FILE/..namedfork/rsrc" names a fork, never an item of
        // a folder "..namedfork" of its own.
        const std::optional<std::string> way = realOfItem(folderReal, name);
        candidate.staysIn = resolvedTarget_ && path.front() == '/' && path.size() < PATH_MAX &&
                            !platform::forkOwnerPath(path) && way && candidate.real &&
                            platform::isWithin(*way, *resolvedTarget_) &&
                            platform::isWithin(*candidate.real, *resolvedTarget_);
        return candidate;
    }

    const std::string& target_;
    const std::optional<std::string> resolvedTarget_;
    std::map<std::string, Candidate> known_;
};

} // namespace

std::vector<std::string> buildSurveyList(const std::string& target, FileKind kind,
                                         const std::function<int(const std::string&)>& identify,
                                         const package::Package& package) {
    // A single file, there or not: what is not there is left out when the list is checked.
    if (kind <= FileKind::ForkedFile)
        return {target};
    const int patchNumber = identify ? identify(target) : 0;
    if (patchNumber == 0)
        return {};
    std::optional<package::PlistDictionary> description = package.readPatch(patchNumber);
    if (!description)
        return {};

    TargetSurvey survey(target);
    std::vector<std::string> list;
    for (int number : package::presentNumbers(&*description, "File",
                                              package::intForKey(&*description, "NumberOfFile"))) {
        const package::PlistDictionary* entry =
            package::subDictionary(&*description, package::numberedKey("File", number));
        std::optional<std::string> originalPath = package::textForKey(entry, "originalPath");
        if (originalPath)
            survey.addEntry(*originalPath, list);
    }
    return list;
}

} // namespace korvun
