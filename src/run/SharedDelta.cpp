#include "run/SharedDelta.h"

#include "files/PayloadCodec.h"
#include "formats/BinaryDelta.h"
#include "platform/DevLog.h"
#include "platform/Digest.h"
#include "platform/Durable.h"
#include "platform/FileSystem.h"
#include "run/Examination.h"

#include <algorithm>
#include <memory>

namespace korvun {
namespace {

using formats::DeltaOutcome;

/// The parts in the delta's order; empty unless each of its count parts is named by exactly
/// one entry.
std::vector<const SharedDeltaPart*> inPartOrder(const std::vector<SharedDeltaPart>& parts,
                                                std::size_t count) {
    std::vector<const SharedDeltaPart*> ordered(count, nullptr);
    for (const SharedDeltaPart& part : parts) {
        if (part.part < 1 || std::uint64_t(part.part) > count)
            return {};
        const SharedDeltaPart*& slot = ordered[std::size_t(part.part - 1)];
        if (slot)
            return {};
        slot = &part;
    }
    if (parts.size() != count)
        return {};
    return ordered;
}

/// A part's file as its own delta would read it: its identity, taken before the read (none
/// when it is missing or not of the size the delta's table gives it), and where its bytes lie
/// among the old bytes.
struct OldFile {
    std::optional<platform::ItemIdentity> identity;
    std::size_t at = 0;
    std::size_t size = 0;
};

/// Each part's old file, one after the other into old, each read only when it has the size
/// the delta's table gives it, else zeros of that size in its place: what is held never
/// exceeds the old bytes the delta covers.
std::vector<OldFile> readOldFiles(const std::vector<const SharedDeltaPart*>& parts,
                                  const formats::DeltaHeader& header, Bytes& old) {
    std::vector<OldFile> files;
    old.reserve(header.oldSize);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::string& file = parts[k]->file;
        const std::uint64_t size = header.parts[k].oldSize;
        OldFile& read = files.emplace_back(OldFile{std::nullopt, old.size(), std::size_t(size)});
        const auto identity = platform::itemIdentity(file);
        const auto attributes = platform::attributes(file, platform::AttributeLookup::StatusOnly);
        std::optional<Bytes> bytes;
        if (identity && attributes && attributes->isRegularFile && attributes->size == size)
            bytes = platform::readFile(file);
        if (bytes && bytes->size() == size) {
            read.identity = identity;
            old += *bytes;
        } else {
            old.append(std::size_t(size), '\0');
        }
    }
    return files;
}

/// Per part: whether its old file is the one the delta was made from, as its entry's SHA1
/// tells; a part whose entry records none (or "0") cannot tell.
std::vector<bool> partsAsRecorded(const std::vector<const SharedDeltaPart*>& parts,
                                  const std::vector<OldFile>& files, const Bytes& old) {
    std::vector<bool> known(parts.size(), false);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (!files[k].identity || !parts[k]->oldSHA1)
            continue;
        DigestStream digest(DigestStream::Kind::SHA1); // where the bytes lie: no copy
        digest.add(std::string_view(old).substr(files[k].at, files[k].size));
        const auto sha1 = digest.finishHex();
        known[k] = sha1 && digestMatches(*sha1, parts[k]->oldSHA1);
    }
    return known;
}

/// Takes the new bytes in order and puts each part's share into a file of its own, digested
/// as it goes where the part's entry records its result.
class PartWriter {
  public:
    PartWriter(PatchSession::State& state, const std::vector<const SharedDeltaPart*>& parts,
               const std::vector<formats::DeltaPart>& sizes)
        : sizes_(sizes) {
        for (const SharedDeltaPart* part : parts) {
            paths_.push_back(state.tempPath("shared"));
            digests_.push_back(part->digestResult
                                   ? std::make_unique<DigestStream>(DigestStream::Kind::SHA1)
                                   : nullptr);
        }
    }

    bool write(std::string_view bytes) {
        while (true) {
            if (!open())
                return false;
            if (bytes.empty())
                return true;
            if (current_ == sizes_.size())
                return false; // more than the parts hold
            const std::uint64_t room = sizes_[current_].newSize - written_;
            const std::string_view piece =
                bytes.substr(0, std::size_t(std::min<std::uint64_t>(room, bytes.size())));
            if (!file_->append(piece, false))
                return false;
            if (digests_[current_])
                digests_[current_]->add(piece);
            written_ += piece.size();
            bytes.remove_prefix(piece.size());
        }
    }

    /// Whether every part's file is whole (the empty ones after the last bytes included).
    bool finish() {
        if (!open())
            return false;
        file_.reset();
        return current_ == sizes_.size();
    }

    void removeAll() {
        file_.reset();
        for (const std::string& path : paths_)
            platform::removeItem(path);
    }
    void remove(std::size_t k) { platform::removeItem(paths_[k]); }

    const std::string& path(std::size_t k) const { return paths_[k]; }
    std::optional<std::string> digest(std::size_t k) {
        return digests_[k] ? digests_[k]->finishHex() : std::nullopt;
    }

  private:
    /// Moves on past the parts that are full, opening the next one's file; false when a file
    /// cannot be made.
    bool open() {
        while (current_ < sizes_.size()) {
            if (!file_) {
                file_ = std::make_unique<platform::AppendOnlyFile>(paths_[current_]);
                written_ = 0;
                if (!file_->isOpen())
                    return false;
            }
            if (written_ < sizes_[current_].newSize)
                return true;
            file_.reset();
            ++current_;
        }
        return true;
    }

    const std::vector<formats::DeltaPart>& sizes_;
    std::vector<std::string> paths_;
    std::vector<std::unique_ptr<DigestStream>> digests_;
    std::unique_ptr<platform::AppendOnlyFile> file_;
    std::size_t current_ = 0;
    std::uint64_t written_ = 0;
};

/// The delta's bytes, unpacked from their container in a compressed patch; nullopt when the
/// file is missing, a link, or does not unpack.
std::optional<Bytes> readDelta(PatchSession::State& state, const std::string& path,
                               bool decompress) {
    const auto found = platform::attributes(path, platform::AttributeLookup::StatusOnly);
    if (!found || !found->isRegularFile)
        return std::nullopt;
    auto bytes = platform::readFile(path);
    if (bytes && decompress)
        bytes = PayloadCodec(&state.host).decompress(bytes);
    return bytes;
}

/// Per part: whether its old file is the author's, and whether its new file is.
struct PartsMade {
    std::vector<bool> asRecorded;
    std::vector<bool> made;
};

/// The delta applied to the old bytes, each part's new bytes into a file of its own (writer's).
/// When the old bytes are not the ones the delta was made from as a whole, the parts whose
/// files are, by their entries' SHA1, are made still, unless their new bytes come from old
/// bytes of the others.
DeltaOutcome applyParts(PatchSession::State& state,
                        const std::vector<const SharedDeltaPart*>& parts,
                        const formats::DeltaHeader& header, const Bytes& old,
                        const std::vector<OldFile>& files, const Bytes& delta,
                        std::unique_ptr<PartWriter>& writer, PartsMade& result) {
    const auto apply = [&](const auto& applier) {
        writer = std::make_unique<PartWriter>(state, parts, header.parts);
        DeltaOutcome outcome =
            applier([&into = *writer](std::string_view piece) { return into.write(piece); });
        if (outcome == DeltaOutcome::Applied && !writer->finish())
            outcome = DeltaOutcome::WriteFailed;
        if (outcome != DeltaOutcome::Applied)
            writer->removeAll();
        return outcome;
    };
    if (std::ranges::all_of(files, [](const OldFile& file) { return file.identity.has_value(); })) {
        const DeltaOutcome outcome = apply([&](const formats::DeltaWriter& write) {
            return formats::applyBinaryDelta(old, delta, write);
        });
        if (outcome != DeltaOutcome::WrongOldFile)
            return outcome;
    }
    result.asRecorded = partsAsRecorded(parts, files, old);
    if (std::ranges::none_of(result.asRecorded, [](bool part) { return part; }))
        return DeltaOutcome::WrongOldFile;
    result.made = result.asRecorded;
    return apply([&](const formats::DeltaWriter& write) {
        return formats::applyBinaryDeltaParts(old, delta, write, result.made);
    });
}

std::map<int, DataPatchPreparation> refuse(const std::string& why) {
    platform::devLog("Error: the shared delta is not applied: " + why);
    return {};
}

} // namespace

std::map<int, DataPatchPreparation> prepareSharedDelta(PatchSession::State& state,
                                                       const std::string& deltaPath,
                                                       bool decompress, bool checkSHA1,
                                                       const std::vector<SharedDeltaPart>& parts) {
    if (parts.empty())
        return {};
    if (state.prebindIt)
        return refuse("a patch that unprebinds its files patches each from its own payload");
    const auto delta = readDelta(state, deltaPath, decompress);
    if (!delta)
        return refuse(deltaPath + " cannot be read");
    DeltaOutcome why = DeltaOutcome::Damaged;
    const auto header = formats::readDeltaHeader(*delta, &why);
    if (!header || header->parts.empty())
        return refuse(header ? "it has no part table" : formats::deltaOutcomeText(why));
    const auto ordered = inPartOrder(parts, header->parts.size());
    if (ordered.empty())
        return refuse("its parts and the entries that name them do not correspond one to one");
    Bytes old;
    std::vector<OldFile> oldFiles;
    PartsMade made{std::vector<bool>(ordered.size(), true),
                   std::vector<bool>(ordered.size(), true)};
    std::unique_ptr<PartWriter> writer;
    DeltaOutcome outcome = DeltaOutcome::OutOfMemory;
    try {
        oldFiles = readOldFiles(ordered, *header, old);
        outcome = applyParts(state, ordered, *header, old, oldFiles, *delta, writer, made);
    } catch (const std::bad_alloc&) {
        if (writer)
            writer->removeAll();
    }
    if (outcome != DeltaOutcome::Applied)
        return refuse(formats::deltaOutcomeText(outcome));

    std::map<int, DataPatchPreparation> prepared;
    for (std::size_t k = 0; k < ordered.size(); ++k) {
        const SharedDeltaPart& part = *ordered[k];
        const OldFile& oldFile = oldFiles[k];
        if (!made.made[k] || !oldFile.identity) {
            writer->remove(k);
            platform::devLog("Error: part " + std::to_string(part.part) +
                             " of the shared delta is not applied: " +
                             (made.asRecorded[k] ? "it copies bytes of a file that is not the one "
                                                   "the delta was made from"
                                                 : "its file is not the one the delta was made "
                                                   "from, or its entry has no SHA1 to tell"));
            continue;
        }
        DataPatchPreparation preparation{part.file, part.patch, decompress, checkSHA1};
        preparation.identity = oldFile.identity;
        preparation.withoutDiff = true;
        prepared.emplace(part.entry,
                         prepareMadeData(state.files, std::move(preparation), writer->path(k),
                                         state.tempPath("work"),
                                         old.substr(oldFile.at, oldFile.size), writer->digest(k)));
    }
    return prepared;
}

} // namespace korvun
