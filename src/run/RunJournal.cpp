#include "run/RunJournal.h"

#include "platform/DevLog.h"
#include "platform/Durable.h"
#include "platform/FileSystem.h"
#include "platform/Forks.h"
#include "platform/PathResolution.h"
#include "platform/System.h"

#include <cstdint>
#include <set>
#include <zlib.h>

namespace korvun {
namespace {

constexpr const char kSuffix[] = ".korvun-journal";
constexpr const char kRecordsName[] = "records";
constexpr const char kBackupName[] = "backup";
constexpr char kMagic[2] = {'K', 'J'};
constexpr std::uint32_t kMaxRecord = 1u << 20;

using Record = std::vector<std::string>;

void putU32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint32_t getU32(const Bytes& in, size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

std::uint32_t checksum(const Bytes& bytes, size_t at, size_t size) {
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()) + at, static_cast<uInt>(size)));
}

/// "KJ", the payload's length, the payload (fields, each length and bytes), its CRC-32.
Bytes encode(const Record& fields) {
    Bytes payload;
    for (const auto& field : fields) {
        putU32(payload, static_cast<std::uint32_t>(field.size()));
        payload.insert(payload.end(), field.begin(), field.end());
    }
    Bytes out(kMagic, 2);
    putU32(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    putU32(out, checksum(payload, 0, payload.size()));
    return out;
}

/// The records in order, up to the first that is incomplete or damaged (a torn last write).
std::vector<Record> decode(const Bytes& bytes) {
    std::vector<Record> records;
    size_t at = 0;
    while (at + 6 <= bytes.size() && bytes[at] == kMagic[0] && bytes[at + 1] == kMagic[1]) {
        const std::uint32_t size = getU32(bytes, at + 2);
        if (size > kMaxRecord || at + 6 + size + 4 > bytes.size())
            break;
        const size_t start = at + 6;
        if (checksum(bytes, start, size) != getU32(bytes, start + size))
            break;
        Record record;
        size_t field = start;
        bool whole = true;
        while (field < start + size) {
            if (field + 4 > start + size) {
                whole = false;
                break;
            }
            const std::uint32_t length = getU32(bytes, field);
            if (field + 4 + length > start + size) {
                whole = false;
                break;
            }
            record.push_back(bytes.substr(field + 4, length));
            field += 4 + length;
        }
        if (!whole || record.empty())
            break;
        records.push_back(std::move(record));
        at = start + size + 4;
    }
    return records;
}

std::string recordsPath(const std::string& folder) {
    return platform::appendingPathComponent(folder, kRecordsName);
}

std::string backupFolder(const std::string& folder) {
    return platform::appendingPathComponent(folder, kBackupName);
}

bool isJournalName(const std::string& name) {
    const std::string suffix = kSuffix;
    return name.size() > suffix.size() + 1 && name.front() == '.' &&
           name.find('/') == std::string::npos &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// A path into a journal (or one being removed): no run writes there.
bool inAJournal(const std::string& path) {
    for (const auto& component : platform::pathComponents(path)) {
        const std::string discarded = ".discarded";
        const bool trash = component.size() > discarded.size() &&
                           component.compare(component.size() - discarded.size(), discarded.size(),
                                             discarded) == 0;
        if (isJournalName(trash ? component.substr(0, component.size() - discarded.size())
                                : component))
            return true;
    }
    return false;
}

/// Refuses, and says so, a change the package asks for inside a journal.
bool refusedInJournal(const std::string& path) {
    if (!inAJournal(path))
        return false;
    platform::devLog("A run journal is not changed by the run it records: " + path);
    return true;
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

/// A journal folder this user made: owned by them, and no one else may change it. (It is made
/// 0700; a file system without permissions, such as FAT, shows its mount's mode instead.)
bool isPrivateFolder(const std::string& path) {
    const auto attributes = platform::attributes(path, platform::AttributeLookup::StatusOnly);
    return attributes && attributes->isDirectory && !attributes->isSymlink &&
           attributes->ownerId == platform::currentUserId() &&
           (attributes->permissions.value_or(0777) & 022) == 0;
}

/// The records; none when the run was cut short before its first record was whole (nothing
/// had changed yet); nullopt when they cannot be read or are not a journal's.
std::optional<std::vector<Record>> readRecords(const std::string& folder) {
    const std::string path = recordsPath(folder);
    const auto bytes = platform::readFile(path);
    if (!bytes) {
        if (platform::attributes(path, platform::AttributeLookup::StatusOnly))
            return std::nullopt;
        return std::vector<Record>{};
    }
    auto records = decode(*bytes);
    if (!records.empty() && (records.front().size() != 2 || records.front()[0] != "begin"))
        return std::nullopt;
    return records;
}

std::string number(std::int64_t value) {
    return std::to_string(value);
}

/// "1" when the item has a sidecar, which rollback must put back with it.
std::string sidecarFlagOf(const std::string& path) {
    return platform::attributes(platform::sidecarPath(path), platform::AttributeLookup::StatusOnly)
               ? "1"
               : "0";
}

std::optional<std::int64_t> parseNumber(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    try {
        size_t used = 0;
        const long long value = std::stoll(text, &used);
        if (used != text.size())
            return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

/// Where a journal goes when it is removed: a name that no lookup takes.
std::string trashFor(const std::string& folder) {
    return folder + ".discarded";
}

/// Removes a journal: first out of the way in one step (its aliases then lead nowhere), then
/// for good. A removal cut short leaves only the trash, which the next journal clears.
void discardFolder(const std::string& folder, const std::vector<std::string>& aliases) {
    const std::string trash = trashFor(folder);
    platform::removePrivateTree(trash);
    if (!platform::renamePlain(folder, trash)) {
        platform::devLog("The run journal could not be removed: " + folder);
        return;
    }
    platform::renameFaultPoint();
    platform::faultPoint();
    platform::syncFolder(platform::deletingLastPathComponent(folder));
    // Most kept versions are the last names of files the run replaced: freeing their blocks
    // is most of the work, and it goes on side by side.
    platform::removePrivateTreeSideBySide(backupFolder(trash));
    platform::faultPoint();
    const std::string name = platform::lastPathComponent(folder);
    for (const auto& alias : aliases)
        if (platform::readSymlink(alias) == name)
            platform::removeItem(alias);
    if (!platform::removePrivateTree(trash))
        platform::devLog("The run journal could not be removed: " + trash);
}

std::vector<std::string> aliasesOf(const std::vector<Record>& records) {
    std::vector<std::string> aliases;
    for (const auto& record : records)
        if (record[0] == "renamed" && record.size() == 4)
            aliases.push_back(record[3]);
    return aliases;
}

/// Removes what a removal of the target's journal that was cut short left beside it: the
/// journal's trash, and an alias that leads to nothing but that trash. True when there was any.
bool clearDiscardedJournal(const std::string& target) {
    const std::string folder = RunJournal::folderFor(target);
    bool cleared = false;
    if (isPrivateFolder(trashFor(folder))) {
        // The aliases a renamed target left lead to the journal that is now gone.
        const std::string name = platform::lastPathComponent(folder);
        if (const auto records = readRecords(trashFor(folder)))
            for (const auto& alias : aliasesOf(*records))
                if (platform::readSymlink(alias) == name &&
                    !platform::attributes(folder, platform::AttributeLookup::StatusOnly))
                    platform::removeItem(alias);
        cleared = platform::removePrivateTree(trashFor(folder));
    }
    const auto text = platform::readSymlink(folder);
    if (text && isJournalName(*text)) {
        const std::string named =
            platform::appendingPathComponent(platform::deletingLastPathComponent(folder), *text);
        if (!platform::attributes(named, platform::AttributeLookup::StatusOnly)) {
            if (isPrivateFolder(trashFor(named)))
                platform::removePrivateTree(trashFor(named));
            cleared = platform::removeItem(folder) || cleared;
        }
    }
    return cleared;
}

} // namespace

// ---- Writing ---------------------------------------------------------------------------------

std::string RunJournal::folderFor(const std::string& target) {
    return platform::appendingPathComponent(platform::deletingLastPathComponent(target),
                                            "." + platform::lastPathComponent(target) + kSuffix);
}

JournalFound RunJournal::find(const std::string& chosen) {
    JournalFound found;
    const std::string target = chosenItem(chosen);
    std::string folder = folderFor(target);
    const auto attributes = platform::attributes(folder, platform::AttributeLookup::StatusOnly);
    if (!attributes)
        return found;
    if (attributes->isSymlink) {
        const auto text = platform::readSymlink(folder);
        if (!text || !isJournalName(*text))
            return found;
        folder =
            platform::appendingPathComponent(platform::deletingLastPathComponent(folder), *text);
        if (!platform::attributes(folder, platform::AttributeLookup::StatusOnly))
            return found; // an alias left behind by a journal that is gone
    }
    found.folder = folder;
    found.state = JournalState::Damaged;
    if (!isPrivateFolder(folder))
        return found;
    const auto records = readRecords(folder);
    if (!records)
        return found;
    found.originalTarget = records->empty() ? target : records->front()[1];
    found.state = !records->empty() && records->back()[0] == "completed" ? JournalState::Completed
                                                                         : JournalState::Pending;
    return found;
}

std::unique_ptr<RunJournal> RunJournal::begin(const std::string& target, std::string* error) {
    const std::string folder = folderFor(target);
    const std::string parent = platform::deletingLastPathComponent(target);
    clearDiscardedJournal(target);
    const auto parentBefore = platform::attributes(parent, platform::AttributeLookup::StatusOnly);
    if (platform::attributes(folder, platform::AttributeLookup::StatusOnly)) {
        *error = "a run journal is there already: " + folder;
        return nullptr;
    }
    if (!platform::makePrivateFolder(folder) ||
        !platform::makePrivateFolder(backupFolder(folder)) || !isPrivateFolder(folder)) {
        *error = "the run journal cannot be made: " + folder;
        platform::removePrivateTree(folder);
        return nullptr;
    }
    std::unique_ptr<RunJournal> journal(new RunJournal(target, folder));
    journal->foldersNoted_.insert(parent);
    // The journal reaches the disk with its first flush, before the run's first change. The
    // time its folder had before the journal was made in it goes back on rollback too.
    if (!journal->append({"begin", target}, false) ||
        (parentBefore && parentBefore->modificationDate &&
         !journal->append({"folder", parent, number(parentBefore->modificationDate->seconds),
                           number(parentBefore->modificationDate->nanoseconds)},
                          false))) {
        *error = "the run journal cannot be written: " + folder;
        journal->finished_ = true;
        platform::removePrivateTree(folder);
        return nullptr;
    }
    return journal;
}

RunJournal::RunJournal(std::string target, std::string folder)
    : target_(std::move(target)), folder_(std::move(folder)), records_(recordsPath(folder_)) {}

RunJournal::~RunJournal() = default;

bool RunJournal::append(const std::vector<std::string>& fields, bool flush) {
    if (!records_.append(encode(fields), false) || (flush && !flushRecords()))
        return false;
    changed_ = changed_ || (fields.front() != "begin" && fields.front() != "folder");
    platform::faultPoint();
    return true;
}

bool RunJournal::flushRecords() {
    if (!records_.flush())
        return false;
    // The first flush also puts the journal's own name in its folder on the disk.
    if (!durable_ && platform::syncFolder(platform::deletingLastPathComponent(folder_)))
        durable_ = true;
    return durable_;
}

bool RunJournal::noteFolder(const std::string& folder, bool flush) {
    if (folder.empty() || foldersNoted_.count(folder) || inAJournal(folder))
        return true;
    const auto attributes = platform::attributes(folder, platform::AttributeLookup::StatusOnly);
    if (!attributes || !attributes->isDirectory || !attributes->modificationDate)
        return true; // made by the run: rollback removes it
    const auto date = *attributes->modificationDate;
    if (!append({"folder", folder, number(date.seconds), number(date.nanoseconds)}, flush))
        return false;
    foldersNoted_.insert(folder);
    return true;
}

std::string RunJournal::newBackupName() {
    return std::to_string(++nextBackup_);
}

bool RunJournal::covered(const std::string& path) const {
    for (std::string item = path;; item = platform::deletingLastPathComponent(item)) {
        if (covered_.count(item))
            return true;
        if (item == "/" || item.empty() || platform::deletingLastPathComponent(item) == item)
            return false;
    }
}

/// Whether the item is still the file kept by a second link, or carries that file's sidecar:
/// then a change of its attributes in place would change the kept version too. Once the run
/// has put a new file in its place (the usual case: the change the record announced), the
/// kept version is out of reach and the item's attributes need no record of their own.
bool RunJournal::sharedWithBackup(const std::string& path) const {
    const auto found = linked_.find(path);
    if (found == linked_.end())
        return false;
    const auto now = platform::itemIdentity(path);
    const auto kept = platform::itemIdentity(found->second);
    if (!now || !kept)
        return now.has_value(); // a backup that cannot be looked at: assume the worst
    if (now->device != kept->device || now->inode == kept->inode)
        return true;
    return now->sidecar && kept->sidecar && now->sidecarInode == kept->sidecarInode;
}

bool RunJournal::keep(const std::string& path, const std::string& beside, bool moveFolder,
                      std::string* movedTo, bool flush) {
    if (refusedInJournal(path) || refusedInJournal(beside))
        return false;
    if (covered(path))
        return true;
    const auto attributes = platform::attributes(path, platform::AttributeLookup::StatusOnly);
    if (!attributes) {
        // Nothing there: what rollback removes is the first folder the change will make.
        std::string top = path;
        for (std::string up = platform::deletingLastPathComponent(top);
             up != top && up != "/" &&
             !platform::attributes(up, platform::AttributeLookup::StatusOnly);
             up = platform::deletingLastPathComponent(up))
            top = up;
        // A name written beside an item is cleared by rollback whatever the journal says,
        // so its record need not reach the disk before the write.
        // (The journal itself must be on the disk before that write, as before any change.)
        const bool besideName = platform::isInterruptedWriteName(platform::lastPathComponent(top));
        if (!noteFolder(platform::deletingLastPathComponent(top)) ||
            !append({"absent", top, beside}, besideName ? !durable_ : flush))
            return false;
        covered_.insert(top);
        return true;
    }
    const std::string name = newBackupName();
    const std::string backup = platform::appendingPathComponent(backupFolder(folder_), name);
    const std::string immutable = attributes->immutable.value_or(false) ? "1" : "0";
    const std::string sidecar = platform::sidecarPath(path);
    const bool hasSidecar =
        platform::attributes(sidecar, platform::AttributeLookup::StatusOnly).has_value();
    const std::string sidecarFlag = hasSidecar ? "1" : "0";
    if (!noteFolder(platform::deletingLastPathComponent(path)))
        return false;
    if (attributes->isDirectory && moveFolder) {
        if (!append({"kept", path, name, beside, immutable, sidecarFlag}))
            return false;
        *movedTo = backup;
        covered_.insert(path);
        return true;
    }
    bool linked = false;
    if (!attributes->isDirectory && platform::hardLink(path, backup)) {
        linked = !hasSidecar || platform::hardLink(sidecar, platform::sidecarPath(backup));
        if (!linked)
            platform::removeItem(backup);
    }
    if (!linked && !platform::copyItem(path, backup)) {
        platform::devLog("The former version cannot be kept for rollback: " + path);
        platform::removePrivateTree(backup);
        platform::removeItem(backup);
        return false;
    }
    // The record's flush commits the backup's new name with it (ext4, xfs, btrfs: one
    // journal commit), so the folder is not flushed on its own.
    if (!append({"kept", path, name, beside, immutable, sidecarFlag}, flush))
        return false;
    covered_.insert(path);
    if (linked)
        linked_.emplace(path, backup);
    return true;
}

bool RunJournal::willReplace(const std::string& path, const std::string& beside) {
    std::lock_guard lock(mutex_);
    return keep(path, beside, false, nullptr);
}

void RunJournal::willChangeSoon(const std::vector<std::string>& replaced,
                                const std::vector<std::string>& removed) {
    // One item at a time under the lock, so that the run's own calls go on meanwhile.
    std::vector<std::string> kept, reserved;
    for (const auto& path : replaced) {
        std::lock_guard lock(mutex_);
        if (!covered(path) && keep(path, "", false, nullptr, false))
            kept.push_back(path);
    }
    for (const auto& path : removed) {
        std::lock_guard lock(mutex_);
        if (!covered(path) && !reserved_.count(path) && reserveRemoval(path))
            reserved.push_back(path);
    }
    // The flush needs no lock: it only waits for the disk.
    if ((kept.empty() && reserved.empty()) || flushRecords())
        return;
    // Records that may not have reached the disk announce nothing: each item is kept again
    // in its turn, under a record of its own.
    std::lock_guard lock(mutex_);
    for (const auto& path : kept) {
        covered_.erase(path);
        linked_.erase(path);
    }
    for (const auto& path : reserved)
        reserved_.erase(path);
}

/// Announces that the item will be moved into the backup, under a name chosen now; until it
/// is, rolling back finds no backup and leaves the item where it is.
bool RunJournal::reserveRemoval(const std::string& path) {
    if (refusedInJournal(path))
        return false;
    const auto attributes = platform::attributes(path, platform::AttributeLookup::StatusOnly);
    if (!attributes)
        return false;
    const std::string name = newBackupName();
    if (!noteFolder(platform::deletingLastPathComponent(path), false) ||
        !append({"kept", path, name, "", attributes->immutable.value_or(false) ? "1" : "0",
                 sidecarFlagOf(path)},
                false))
        return false;
    reserved_.emplace(path, platform::appendingPathComponent(backupFolder(folder_), name));
    return true;
}

std::optional<std::string> RunJournal::willReplaceFolder(const std::string& path,
                                                         const std::string& beside) {
    std::lock_guard lock(mutex_);
    std::string movedTo;
    if (!keep(path, beside, true, &movedTo))
        return std::nullopt;
    return movedTo;
}

bool RunJournal::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (!platform::attributes(path, platform::AttributeLookup::StatusOnly) ||
        refusedInJournal(path))
        return false;
    if (covered(path))
        return platform::removeItem(path);
    if (const auto found = reserved_.find(path); found != reserved_.end()) {
        const std::string backup = found->second;
        reserved_.erase(found);
        covered_.insert(path);
        return platform::moveItem(path, backup);
    }
    const std::string name = newBackupName();
    const std::string backup = platform::appendingPathComponent(backupFolder(folder_), name);
    const auto attributes = platform::attributes(path, platform::AttributeLookup::StatusOnly);
    if (!noteFolder(platform::deletingLastPathComponent(path), false) ||
        !append({"kept", path, name, "", attributes->immutable.value_or(false) ? "1" : "0",
                 sidecarFlagOf(path)}))
        return false;
    covered_.insert(path);
    // A move across file systems that failed halfway may have removed part of the item: its
    // whole copy stays in the backup, where rollback finds it.
    return platform::moveItem(path, backup);
}

void RunJournal::didReplace(const std::string& path) {
    std::lock_guard lock(mutex_);
    linked_.erase(path);
}

bool RunJournal::willChangeAttributes(const std::string& path) {
    std::lock_guard lock(mutex_);
    // An item kept whole, made by this run, or kept by a second link and replaced by a new
    // file since needs nothing more: rolling back puts the kept version back whole,
    // attributes and all. A file still sharing its inode or sidecar with the backup would
    // change the kept version too, so its attributes are noted.
    if (refusedInJournal(path))
        return false;
    if (covered(path) && !sharedWithBackup(path))
        return true;
    const auto attributes = platform::attributes(path, platform::AttributeLookup::StatusOnly);
    if (!attributes)
        return true;
    // The backup holds the sidecar as it is, or an empty marker: either says that the record
    // is still to be undone, and goes when it is.
    const std::string keptName = newBackupName();
    const std::string backup = platform::appendingPathComponent(backupFolder(folder_), keptName);
    const std::string sidecar = platform::sidecarPath(path);
    const bool hasSidecar =
        platform::attributes(sidecar, platform::AttributeLookup::StatusOnly).has_value();
    if (!noteFolder(platform::deletingLastPathComponent(path), false) ||
        (hasSidecar ? !platform::hardLink(sidecar, backup) && !platform::copyItem(sidecar, backup)
                    : !platform::writeFile(backup, {})))
        return false;
    const auto date = attributes->modificationDate.value_or(platform::Timestamp{});
    return append({"attributes", path, number(attributes->permissions.value_or(0)),
                   number(attributes->ownerId.value_or(0)), number(attributes->groupId.value_or(0)),
                   number(date.seconds), number(date.nanoseconds),
                   attributes->immutable.value_or(false) ? "1" : "0", keptName,
                   hasSidecar ? "1" : "0"});
}

bool RunJournal::willRename(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    if (refusedInJournal(from) || refusedInJournal(to) ||
        (platform::attributes(to, platform::AttributeLookup::StatusOnly) &&
         !keep(to, "", false, nullptr)))
        return false;
    const std::string alias = folderFor(to);
    const std::string name = platform::lastPathComponent(folder_);
    if (alias != folder_) {
        if (platform::attributes(alias, platform::AttributeLookup::StatusOnly) &&
            platform::readSymlink(alias) != name)
            return false; // another run's journal bears the new name
        if (!noteFolder(platform::deletingLastPathComponent(from), false) ||
            !noteFolder(platform::deletingLastPathComponent(to), false) ||
            !append({"renamed", from, to, alias}))
            return false;
        if (!platform::attributes(alias, platform::AttributeLookup::StatusOnly) &&
            !platform::makeSymlink(name, alias))
            return false;
        aliases_.push_back(alias);
    }
    // Paths now lead elsewhere: what was kept under the old names says nothing of the new.
    covered_.clear();
    linked_.clear();
    reserved_.clear();
    return true;
}

void RunJournal::finish(bool keepBackup) {
    std::lock_guard lock(mutex_);
    if (finished_)
        return;
    finished_ = true;
    // A run that changed nothing has nothing to undo: its journal goes even so.
    if (keepBackup && changed_ && append({"completed"}))
        return;
    discardFolder(folder_, aliases_);
}

std::string chosenItem(const std::string& target) {
    std::string item = target;
    while (item.size() > 1 && item.back() == '/')
        item.pop_back();
    if (platform::isSymbolicLink(item).value_or(false))
        if (const auto followed = platform::resolvedPath(item))
            return *followed;
    return item;
}

// ---- Rolling back ----------------------------------------------------------------------------

namespace {

bool exists(const std::string& path) {
    return platform::attributes(path, platform::AttributeLookup::StatusOnly).has_value();
}

/// One rename of a rollback (a kill may come after any of them). A second name of the same
/// file renamed over the first leaves both: the source goes then.
bool renameBack(const std::string& from, const std::string& to) {
    bool moved = platform::renamePlain(from, to);
    if (!moved && errno == EXDEV) // a special file kept by a copy on another file system
        moved = platform::moveItem(from, to);
    if (moved && exists(from))
        moved = platform::removeItem(from);
    platform::renameFaultPoint();
    platform::faultPoint();
    return moved;
}

/// Puts the backup back at path. An item and its sidecar are one record: the sidecar's former
/// state is settled first when the item had none (a rollback cut short then finds the backup
/// still there and does it all again), and last when it had one (a rollback cut short then
/// finds the backup's sidecar still there, and puts it back). Nothing when the backup is gone
/// with its sidecar (the change never began, or an interrupted rollback put it back already).
bool undoKept(const std::string& folder, const Record& record, std::string* problem) {
    const std::string& path = record[1];
    const std::string& name = record[2];
    const std::string& beside = record[3];
    if (!isPlainName(name)) {
        *problem = path + ": the journal's record is damaged";
        return false;
    }
    const std::string backup = platform::appendingPathComponent(backupFolder(folder), name);
    const std::string backupSidecar = platform::sidecarPath(backup);
    const std::string sidecar = platform::sidecarPath(path);
    const auto kept = platform::attributes(backup, platform::AttributeLookup::StatusOnly);
    if (!kept) {
        if (exists(backupSidecar) && !renameBack(backupSidecar, sidecar)) {
            *problem = path + ": its former fork and Finder information cannot be put back";
            return false;
        }
        return true;
    }
    const bool hadSidecar = record.size() > 5 ? record[5] == "1" : exists(backupSidecar);
    if (!beside.empty() && exists(beside))
        platform::removeItem(beside);
    if (const auto now = platform::attributes(path, platform::AttributeLookup::StatusOnly)) {
        if (now->immutable.value_or(false))
            platform::setImmutable(path, false);
        // A file is renamed over a file in one step; anything else goes first.
        if ((now->isDirectory || kept->isDirectory) && !platform::removeItem(path)) {
            *problem = path + ": it cannot be removed to put its former version back";
            return false;
        }
    }
    if (!hadSidecar && exists(sidecar))
        platform::removeItem(sidecar);
    platform::createDirectories(platform::deletingLastPathComponent(path));
    if (!renameBack(backup, path) ||
        (hadSidecar && exists(backupSidecar) && !renameBack(backupSidecar, sidecar))) {
        *problem = path + ": its former version cannot be put back";
        return false;
    }
    if (record[4] == "1")
        platform::setImmutable(path, true);
    return true;
}

bool undoAbsent(const Record& record, std::string* problem) {
    const std::string& path = record[1];
    const std::string& beside = record[2];
    if (!beside.empty() && exists(beside))
        platform::removeItem(beside);
    const auto now = platform::attributes(path, platform::AttributeLookup::StatusOnly);
    if (!now) {
        // Removed already, perhaps by a rollback cut short before its sidecar went.
        const std::string sidecar = platform::sidecarPath(path);
        if (!sidecar.empty() && exists(sidecar))
            platform::removeItem(sidecar);
        return true;
    }
    if (now->immutable.value_or(false))
        platform::setImmutable(path, false);
    if (!platform::removeItem(path) && exists(path)) {
        *problem = path + ": what the run made there cannot be removed";
        return false;
    }
    platform::faultPoint();
    return true;
}

/// Gives a folder the modification time it had before the run changed anything in it.
bool undoFolderTime(const Record& record, std::string* problem) {
    const auto seconds = parseNumber(record[2]);
    const auto nanoseconds = parseNumber(record[3]);
    if (!seconds || !nanoseconds) {
        *problem = record[1] + ": the journal's record is damaged";
        return false;
    }
    const auto now = platform::attributes(record[1], platform::AttributeLookup::StatusOnly);
    if (!now || !now->isDirectory || now->isSymlink)
        return true;
    platform::FileAttributes former;
    former.modificationDate =
        platform::Timestamp{*seconds, static_cast<std::int32_t>(*nanoseconds)};
    if (now->modificationDate != former.modificationDate &&
        !platform::changeAttributes(record[1], former)) {
        *problem = record[1] + ": its former modification time cannot be given back";
        return false;
    }
    return true;
}

bool undoAttributes(const std::string& folder, const Record& record, std::string* problem) {
    const std::string& path = record[1];
    const auto mode = parseNumber(record[2]);
    const auto owner = parseNumber(record[3]);
    const auto group = parseNumber(record[4]);
    const auto seconds = parseNumber(record[5]);
    const auto nanoseconds = parseNumber(record[6]);
    const std::string& keptName = record[8];
    const bool hadSidecar = record[9] == "1";
    if (!mode || !owner || !group || !seconds || !nanoseconds || !isPlainName(keptName)) {
        *problem = path + ": the journal's record is damaged";
        return false;
    }
    const std::string backup = platform::appendingPathComponent(backupFolder(folder), keptName);
    if (!platform::attributes(backup, platform::AttributeLookup::StatusOnly))
        return true; // undone already
    if (const auto now = platform::attributes(path, platform::AttributeLookup::StatusOnly)) {
        platform::FileAttributes former;
        former.ownerId = static_cast<uid_t>(*owner);
        former.groupId = static_cast<gid_t>(*group);
        former.permissions = static_cast<mode_t>(*mode);
        former.modificationDate =
            platform::Timestamp{*seconds, static_cast<std::int32_t>(*nanoseconds)};
        former.immutable = record[7] == "1";
        if (now->immutable.value_or(false))
            platform::setImmutable(path, false);
        if (!platform::changeAttributes(path, former)) {
            *problem = path + ": its former attributes cannot be given back";
            return false;
        }
        // The sidecar last: putting it back (or removing the marker) marks the record undone.
        const std::string sidecar = platform::sidecarPath(path);
        if (hadSidecar) {
            if (!renameBack(backup, sidecar)) {
                *problem = path + ": its former fork and Finder information cannot be put back";
                return false;
            }
            // The sidecar had not changed: the backup was a second name of it, which a rename
            // over it leaves in place.
        } else if (platform::attributes(sidecar, platform::AttributeLookup::StatusOnly)) {
            platform::removeItem(sidecar);
        }
    }
    platform::removeItem(backup);
    return true;
}

bool undoRenamed(const Record& record, std::string* problem) {
    const std::string& from = record[1];
    const std::string& to = record[2];
    if (!exists(to)) {
        // Renamed back already; a rollback cut short between the item and its sidecar left
        // the sidecar under the new name.
        const std::string sidecar = platform::sidecarPath(to);
        if (!sidecar.empty() && exists(sidecar) && exists(from))
            renameBack(sidecar, platform::sidecarPath(from));
        return true;
    }
    if (exists(from)) {
        *problem = to + ": it cannot be renamed back, since something else is at " + from;
        return false;
    }
    const std::string sidecar = platform::sidecarPath(to);
    if (!renameBack(to, from) ||
        (exists(sidecar) && !renameBack(sidecar, platform::sidecarPath(from)))) {
        *problem = to + ": it cannot be renamed back to " + from;
        return false;
    }
    return true;
}

/// Undoes one record; false with the reason when it could not be.
bool undo(const std::string& folder, const Record& record, std::string* problem) {
    const std::string& kind = record[0];
    if (kind == "kept" && (record.size() == 5 || record.size() == 6))
        return undoKept(folder, record, problem);
    if (kind == "folder" && record.size() == 4)
        return undoFolderTime(record, problem);
    if (kind == "absent" && record.size() == 3)
        return undoAbsent(record, problem);
    if (kind == "attributes" && record.size() == 10)
        return undoAttributes(folder, record, problem);
    if (kind == "renamed" && record.size() == 4)
        return undoRenamed(record, problem);
    if (kind == "completed" || kind == "begin")
        return true;
    *problem = "the journal holds a record it does not know: " + kind;
    return false;
}

} // namespace

namespace {

/// A kill in the middle of an atomic write leaves its unnamed file beside the one it was
/// replacing: the journal never knew it, so it goes here, in the target's tree and beside
/// every item the journal names (special files lie outside the target).
void removeInterruptedWrites(const std::string& target, const std::vector<Record>& records) {
    platform::removeInterruptedWrites(target, true);
    std::set<std::string> folders;
    for (const auto& record : records)
        if (record.size() >= 2 && !record[1].empty())
            folders.insert(platform::deletingLastPathComponent(record[1]));
    for (const auto& folder : folders)
        platform::removeInterruptedWrites(folder, false);
}

/// The folders the target was, under each name the run gave it, as they are now.
std::vector<std::unique_ptr<platform::Confinement>>
confinedTargets(const std::vector<Record>& records) {
    std::set<std::string> names;
    for (const auto& record : records) {
        if (record[0] == "begin" && record.size() == 2)
            names.insert(record[1]);
        if (record[0] == "renamed" && record.size() == 4)
            names.insert({record[1], record[2]});
    }
    std::vector<std::unique_ptr<platform::Confinement>> trees;
    for (const auto& name : names) {
        const auto found = platform::attributes(name, platform::AttributeLookup::StatusOnly);
        if (found && found->isDirectory && !found->isSymlink)
            trees.push_back(
                std::make_unique<platform::Confinement>(name, platform::LinksBeneath::Inside));
    }
    return trees;
}

} // namespace

RollbackResult rollBack(const std::string& chosen) {
    RollbackResult result;
    const std::string target = chosenItem(chosen);
    // A rollback cut short while it removed the journal leaves only that to finish.
    const bool leftovers = clearDiscardedJournal(target);
    const JournalFound found = RunJournal::find(target);
    if (found.state == JournalState::None) {
        if (leftovers) {
            result.ok = true;
            result.originalTarget = target;
            return result;
        }
        result.problems.push_back(target + ": there is no run journal to roll back");
        return result;
    }
    const auto records =
        found.state == JournalState::Damaged ? std::nullopt : readRecords(found.folder);
    if (!records) {
        result.problems.push_back(found.folder + ": the run journal cannot be read");
        return result;
    }
    result.originalTarget = records->empty() ? target : records->front()[1];
    // What is undone below a name the target bears is reached beneath it, as the run did.
    std::vector<std::unique_ptr<platform::Confinement>> trees = confinedTargets(*records);
    // Writes the journal never knew go first, so that the folders' times given back stay.
    removeInterruptedWrites(target, *records);
    for (auto record = records->rbegin(); record != records->rend(); ++record) {
        std::string problem;
        const std::string& kind = (*record)[0];
        if (kind == "renamed")
            trees.clear();
        if (undo(found.folder, *record, &problem))
            result.undone += kind == "begin" || kind == "completed" || kind == "folder" ? 0 : 1;
        else
            result.problems.push_back(problem);
        if (kind == "renamed")
            trees = confinedTargets(*records);
        platform::faultPoint();
    }
    trees.clear();
    result.ok = result.problems.empty();
    if (result.ok) {
        removeInterruptedWrites(result.originalTarget, *records);
        discardFolder(found.folder, aliasesOf(*records));
        // Removing the journal changed the time of the folder it lay in: that goes back too.
        std::string ignored;
        if (records->size() > 1 && (*records)[1][0] == "folder" && (*records)[1].size() == 4)
            undoFolderTime((*records)[1], &ignored);
    }
    return result;
}

bool discardJournal(const std::string& target) {
    const JournalFound found = RunJournal::find(target);
    if (found.state != JournalState::Completed)
        return false;
    const auto records = readRecords(found.folder);
    discardFolder(found.folder, records ? aliasesOf(*records) : std::vector<std::string>{});
    return true;
}

} // namespace korvun
