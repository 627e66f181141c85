#pragma once
// Putting a new item in place of an old one so that, at every moment, the place holds either
// the old item or the new one: the new item is written beside, under a name of its own, and
// then renamed over the old.
#include <string>

namespace korvun {

class RunJournal;

/// An unused name in the folder of destination, for an item written beside it.
std::string besidePath(const std::string& destination);
/// Renames the item at beside over destination (with sidecars). A folder on either side is
/// swapped through a second name beside, and the old item comes back when the swap fails.
/// On failure beside is left where it is and destination as it was. With a journal, the former
/// item is kept in it first (a folder by moving it there).
bool swapInto(const std::string& beside, const std::string& destination,
              RunJournal* journal = nullptr);
/// A file with other names (hard links, as cp -al and rsync --link-dest make them) is given a
/// copy of its own renamed over it, so that a change of its attributes leaves the other names
/// theirs; true at once for a folder, a link or a file of one name.
bool separatedFromOtherNames(const std::string& path, RunJournal* journal = nullptr);

} // namespace korvun
