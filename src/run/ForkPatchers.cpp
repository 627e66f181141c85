#include "run/ForkPatchers.h"

#include "platform/DevLog.h"
#include "platform/Digest.h"
#include "platform/Durable.h"
#include "platform/FileBytes.h"
#include "platform/FileSystem.h"
#include "platform/Forks.h"
#include "run/DeltaPatch.h"
#include "run/Examination.h"
#include "run/InProcessPatch.h"
#include "run/PatchManager.h"
#include "run/RunText.h"
#include "run/WriteBack.h"

namespace korvun {
namespace {

struct WorkingCopy {
    std::string path;
    platform::FileAttributes attributes;
};

/// A's file copied to W at the given path, so that W can be rewritten.
std::optional<WorkingCopy> copyToWork(const FileOperations& files, const std::string& file,
                                      const platform::FileAttributes& attributes,
                                      const std::string& work) {
    const bool ownerMayDoAll = (attributes.permissions.value_or(0) >> 6) == 7;
    const bool copied =
        ownerMayDoAll ? files.writePayload(file, work, false) : files.copyForPatching(file, work);
    if (!copied)
        return std::nullopt;
    return WorkingCopy{work, attributes};
}

/// W: a copy of the file that can be rewritten, and the file's attributes A.
std::optional<WorkingCopy> makeWorkingCopy(PatchSession::State& state, const std::string& file) {
    auto attributes = platform::attributes(file, platform::AttributeLookup::WithoutNames);
    // A link is not patched: its working copy would be the link, and writing it would change
    // whatever it points at, inside the target or not.
    if (!attributes || attributes->isDirectory || attributes->isSymlink)
        return std::nullopt;
    return copyToWork(state.files, file, *attributes, state.tempPath("work"));
}

/// Whether a preparation still stands for this call; one that does not is thrown away.
bool usable(PatchSession::State& state, DataPatchPreparation* prepared, const std::string& file,
            const std::string& patch, bool decompress, bool checkSHA1) {
    if (!prepared)
        return false;
    const bool same = prepared->file == file && prepared->patch == patch &&
                      prepared->decompress == decompress && prepared->checkSHA1 == checkSHA1 &&
                      !state.prebindIt && prepared->identity && prepared->attributes &&
                      !prepared->work.empty() && platform::itemIdentity(file) == prepared->identity;
    if (!same && !prepared->work.empty()) {
        platform::removeItem(prepared->work);
        prepared->work.clear();
    }
    return same;
}

bool applyDiff(PatchSession::State& state, const std::string& file, const std::string& diff,
               bool decompress, bool unprebind) {
    PatchManager applier(&state.host, state.package.resources(), state.temp.get());
    applier.patchFile(file, diff, decompress, unprebind);
    return applier.isFinished() && !applier.hasError();
}

/// The file's resource fork patched with the diff, on plain copies R and D; nullopt when the
/// fork cannot be read or the diff does not apply.
std::optional<Bytes> patchResourceFork(PatchSession::State& state, const std::string& file,
                                       const std::string& diff, bool decompress) {
    const auto fork = platform::readFile(platform::resourceForkPath(file));
    if (!fork)
        return std::nullopt;
    const std::string forkCopy = state.tempPath("rsrc");
    const std::string diffCopy = state.tempPath("diff");
    if (!platform::writeFile(forkCopy, *fork, false))
        return std::nullopt;
    if (const auto diffBytes = platform::readFile(diff))
        platform::writeFile(diffCopy, *diffBytes, false);
    if (!applyDiff(state, forkCopy, diffCopy, decompress, false))
        return std::nullopt;
    return platform::readFile(forkCopy);
}

std::string resourceForkSHA1(PatchSession::State& state, const std::string& path) {
    return generateSHA1ForFile(state, platform::resourceForkPath(path), false);
}

bool setResourceFork(const std::string& path, const Bytes& fork) {
    return platform::writeFile(platform::resourceForkPath(path), fork, false);
}

/// Whether the patched working copy has the digests its entry records for the result;
/// written: the digest of W's data taken as it was written, if it was.
bool resultMatches(const std::string& file, const std::string& work, const ResultDigests& result,
                   const std::optional<std::string>& written = std::nullopt) {
    const bool matches =
        (!result.data || digestMatches(written ? *written : plainSHA1(work), result.data)) &&
        (!result.fork || digestMatches(plainSHA1(platform::resourceForkPath(work)), result.fork));
    if (!matches)
        platform::devLog("The patched copy of " + file +
                         " does not have the digest its entry "
                         "records for the result");
    return matches;
}

/// Logs the outcome and answers it.
bool report(PatchSession::State& state, bool patched, const std::string& success,
            const std::string& failure, const std::string& file) {
    if (patched)
        state.appendLog(trFill(success, {file}), LogColour::Black);
    else
        state.appendLog(trFill(failure, {file}), LogColour::Red);
    return patched;
}

/// The file's data with the diff applied by the in-process applier; nullopt where that applier
/// does not take the diff (or the file cannot be read). *original gets the data as read.
std::optional<Bytes> patchedInProcess(const std::string& file, const Bytes& diff,
                                      std::optional<Bytes>* original) {
    *original = platform::readFile(file);
    if (!*original)
        return std::nullopt;
    return applyDiffInProcess(normalizeLineEnds(**original), diff);
}

/// W, written at workPath and holding the new bytes already, noted as such.
void noteApplied(DataPatchPreparation& prepared, const platform::FileAttributes& attributes,
                 const std::string& workPath, std::string_view original,
                 std::optional<std::string> resultSHA1) {
    prepared.attributes = attributes;
    prepared.resultSHA1 = std::move(resultSHA1);
    prepared.work = workPath;
    if (prepared.checkSHA1)
        prepared.workSHA1 = sha1Hex(original);
    prepared.diffApplied = true;
}

/// W, once it has the file's attributes, is ready for a write-back that is one rename, unless
/// a sidecar appeared beside it.
void noteReady(DataPatchPreparation& prepared, std::optional<std::uint64_t> fileSystem) {
    if (!platform::exists(platform::sidecarPath(prepared.work)))
        prepared.readyFileSystem = fileSystem;
}

/// W, written at workPath and holding the new bytes already, is made ready for a write-back
/// that is one rename.
void makeReady(DataPatchPreparation& prepared, const platform::FileAttributes& attributes,
               const std::string& workPath, std::string_view original,
               std::optional<std::string> resultSHA1) {
    noteApplied(prepared, attributes, workPath, original, std::move(resultSHA1));
    // The attributes go on here too, off the run's own thread; the write-back is then one
    // rename. (A file without a sidecar has no codes or creation date that would make one.)
    giveWorkAttributes(prepared.file, workPath, attributes);
    noteReady(prepared, platform::fileSystemOf(workPath));
    if (prepared.resultSHA1 || prepared.resultMD5)
        prepared.resultKey = platform::fileKey(workPath);
}

/// For a file without a sidecar, W is written once, already patched and with the file's
/// attributes, all through one descriptor: the copy it would start as is never looked at
/// again. (A sidecar holds more than the write-back gives back: its file's W starts as a whole
/// copy.) false leaves the preparation to the working copy.
bool writeReadyWork(DataPatchPreparation& prepared, const platform::FileAttributes& attributes,
                    const std::string& workPath, const Bytes& original, const Bytes& patched,
                    bool digestResult) {
    if (prepared.identity->sidecar)
        return false;
    const auto written =
        platform::writeNewFileStartingWriteOut(workPath, patched, attributes, prepared.file);
    if (!written.written) {
        platform::removeItem(workPath);
        return false;
    }
    if (!written.lookGiven)
        platform::devLog("Some attributes could not be given to the working copy of " +
                         prepared.file);
    noteApplied(prepared, attributes, workPath, original,
                digestResult ? std::optional(sha1Hex(patched)) : std::nullopt);
    noteReady(prepared, written.fileSystem);
    return true;
}

/// A binary delta applied ahead, as a diff is: the new bytes go straight to W for a file
/// without a sidecar, else onto a whole copy. A delta that does not apply leaves the entry's
/// turn to apply it again, and to report it.
DataPatchPreparation prepareDelta(const FileOperations& files, DataPatchPreparation prepared,
                                  const platform::FileAttributes& attributes,
                                  const std::string& workPath, const formats::DeltaSource& delta,
                                  bool digestResult, bool identifies) {
    using formats::DeltaOutcome;
    const auto read = platform::FileBytes::read(prepared.file);
    if (!read)
        return prepared;
    const std::string_view original = read->view();
    // The new bytes are digested as they are written, only as the entry and the chain ask.
    NewBytesDigests digests{digestResult, identifies && !prepared.identity->sidecar, {}};
    NewBytesDigests* digest = digests.sha1 || digests.md5 ? &digests : nullptr;
    if (!prepared.identity->sidecar) {
        if (writeDeltaResult(original, delta, workPath, digest) == DeltaOutcome::Applied) {
            prepared.resultMD5 = digests.taken.md5;
            makeReady(prepared, attributes, workPath, original, digests.taken.sha1);
        }
        return prepared;
    }
    const auto work = copyToWork(files, prepared.file, attributes, workPath);
    if (!work)
        return prepared;
    prepared.attributes = work->attributes;
    prepared.work = work->path;
    if (prepared.checkSHA1)
        prepared.workSHA1 = sha1Hex(original);
    const std::string made = workPath + ".delta";
    prepared.diffApplied =
        writeDeltaResult(original, delta, made, digest) == DeltaOutcome::Applied &&
        platform::renamePlain(made, work->path);
    if (!prepared.diffApplied)
        platform::removeItem(made);
    else if (digest)
        prepared.resultSHA1 = digests.taken.sha1;
    return prepared;
}

} // namespace

DataPatchPreparation prepareMadeData(const FileOperations& files, DataPatchPreparation prepared,
                                     const std::string& made, const std::string& workPath,
                                     const Bytes& original, std::optional<std::string> resultSHA1) {
    const auto attributes =
        platform::attributes(prepared.file, platform::AttributeLookup::WithoutNames);
    if (!attributes || attributes->isDirectory || attributes->isSymlink || !prepared.identity) {
        platform::removeItem(made);
        return prepared;
    }
    if (!prepared.identity->sidecar) {
        makeReady(prepared, *attributes, made, original, std::move(resultSHA1));
        return prepared;
    }
    const auto work = copyToWork(files, prepared.file, *attributes, workPath);
    if (!work || !platform::renamePlain(made, work->path)) {
        platform::removeItem(made);
        if (work)
            platform::removeItem(work->path);
        return prepared;
    }
    prepared.attributes = work->attributes;
    prepared.work = work->path;
    if (prepared.checkSHA1)
        prepared.workSHA1 = sha1Hex(original);
    prepared.diffApplied = true;
    prepared.resultSHA1 = std::move(resultSHA1);
    return prepared;
}

DataPatchPreparation prepareDataPatch(const FileOperations& files, const std::string& workPath,
                                      const std::string& file, const std::string& patch,
                                      bool decompress, bool checkSHA1, bool digestResult,
                                      bool identifies) {
    DataPatchPreparation prepared{file, patch, decompress, checkSHA1};
    // The identity comes first: a change while the copy is made shows as a later difference.
    prepared.identity = platform::itemIdentity(file);
    if (!prepared.identity)
        return prepared;
    const auto attributes = platform::attributes(file, platform::AttributeLookup::WithoutNames);
    if (!attributes || attributes->isDirectory || attributes->isSymlink)
        return prepared;
    // A compressed diff can fail to unpack with an alert: applying it waits for the entry's turn.
    // A binary delta is read as it is applied, any other diff whole.
    if (const auto payload = decompress ? std::nullopt : platform::FileReader::open(patch)) {
        if (const auto delta = deltaInFile(*payload))
            return prepareDelta(files, std::move(prepared), *attributes, workPath, *delta,
                                digestResult, identifies);
    }
    const auto diff = decompress ? std::nullopt : platform::readFile(patch);
    std::optional<Bytes> original;
    const auto patched = diff ? patchedInProcess(file, *diff, &original) : std::nullopt;
    if (patched &&
        writeReadyWork(prepared, *attributes, workPath, *original, *patched, digestResult))
        return prepared;
    const auto work = copyToWork(files, file, *attributes, workPath);
    if (!work)
        return prepared;
    prepared.attributes = work->attributes;
    prepared.work = work->path;
    if (checkSHA1)
        prepared.workSHA1 = plainSHA1(work->path);
    if (patched && *patched == *original) {
        prepared.diffApplied = true;
    } else if (patched && platform::writeFile(work->path, *patched, false)) {
        prepared.diffApplied = true;
        if (digestResult)
            prepared.resultSHA1 = sha1Hex(*patched);
    }
    return prepared;
}

bool patchDataForFile(PatchSession::State& state, const std::string& file, const std::string& patch,
                      const std::optional<std::string>& dataSHA1, bool decompress, bool checkSHA1,
                      const std::string& saveTo, DataPatchPreparation* prepared,
                      const ResultDigests& result) {
    std::optional<WorkingCopy> work;
    bool diffApplied = false;
    std::optional<std::string> workSHA1;
    std::optional<std::string> resultSHA1; ///< W's digest as the preparation wrote it
    bool withoutSidecar = false; ///< neither the file nor W has one: there is no fork to carry
    std::optional<ReadyWork> ready;
    platform::FileDigests written; ///< W's digests as the preparation wrote it
    std::optional<platform::FileKey> writtenKey;
    if (usable(state, prepared, file, patch, decompress, checkSHA1)) {
        work = WorkingCopy{prepared->work, *prepared->attributes};
        diffApplied = prepared->diffApplied;
        workSHA1 = prepared->workSHA1;
        resultSHA1 = prepared->resultSHA1;
        withoutSidecar = !prepared->identity->sidecar;
        // Ready only to replace the file itself: another saveTo may have a sidecar of its own.
        if (prepared->readyFileSystem && saveTo == file)
            ready = ReadyWork{*prepared->readyFileSystem};
        written = {prepared->resultMD5, prepared->resultSHA1};
        writtenKey = prepared->resultKey;
    } else if (!prepared || !prepared->withoutDiff) {
        work = makeWorkingCopy(state, file);
    }
    bool patched = work.has_value();
    if (patched && checkSHA1)
        patched = digestMatches(workSHA1 ? *workSHA1
                                         : generateSHA1ForFile(state, work->path, state.prebindIt),
                                dataSHA1);
    if (patched && !diffApplied)
        patched = applyDiff(state, work->path, patch, decompress, state.prebindIt);
    if (patched && !withoutSidecar) {
        // The applier rewrites the data fork; the file's former fork goes back beside it.
        const auto fork = platform::readFile(platform::resourceForkPath(file));
        patched = fork && setResourceFork(work->path, *fork);
    }
    if (patched)
        patched = resultMatches(file, work->path, result, diffApplied ? resultSHA1 : std::nullopt);
    bool workUsedUp = false;
    if (patched)
        patched = writeBack(file, work->path, work->attributes, saveTo, state.journal.get(),
                            ready ? &*ready : nullptr, &workUsedUp);
    // A prepared copy renamed into place leaves nothing for the run to remove.
    if (workUsedUp && prepared && prepared->work == work->path)
        prepared->work.clear();
    // W renamed over the file is the file now: its digests are the file's.
    if (patched && workUsedUp && writtenKey)
        state.files.digests().rememberWritten(*writtenKey, saveTo, written);
    return report(state, patched, "Data of file : %@ -> patched\n",
                  "Data of file : %@ can't be patched\n", file);
}

bool patchRsrcForFile(PatchSession::State& state, const std::string& file, const std::string& patch,
                      const std::optional<std::string>& rsrcSHA1, bool decompress, bool checkSHA1,
                      const std::string& saveTo, const ResultDigests& result) {
    const auto work = makeWorkingCopy(state, file);
    bool patched = work.has_value();
    if (patched && checkSHA1)
        patched = digestMatches(resourceForkSHA1(state, work->path), rsrcSHA1);
    if (patched) {
        const auto fork = patchResourceFork(state, file, patch, decompress);
        patched = fork && setResourceFork(work->path, *fork) &&
                  resultMatches(file, work->path, result) &&
                  writeBack(file, work->path, work->attributes, saveTo, state.journal.get());
    }
    return report(state, patched, "Rsrc of file : %@ -> patched\n",
                  "Rsrc of file : %@ can't be patched\n", file);
}

bool patchRsrcAndDataForFile(PatchSession::State& state, const std::string& file,
                             const std::string& patch, const std::optional<std::string>& sha1,
                             const std::optional<std::string>& rsrcSHA1, bool decompress,
                             bool checkSHA1, const std::string& saveTo,
                             const ResultDigests& result) {
    enum Code { Patched = 0, DataFailed = 1, RsrcFailed = 2, BothFailed = 3 };
    const std::string rsrcDiff = patch + "__Korvun";
    const auto work = makeWorkingCopy(state, file);
    Code code = BothFailed;
    std::optional<Bytes> fork;
    if (work && checkSHA1) {
        // The resource fork first: a failed one reports both forks.
        if (digestMatches(resourceForkSHA1(state, work->path), rsrcSHA1))
            fork = patchResourceFork(state, file, rsrcDiff, decompress);
        const bool dataOk = digestMatches(generateSHA1ForFile(state, work->path, false), sha1) &&
                            applyDiff(state, work->path, patch, decompress, false);
        code = !fork ? BothFailed : (dataOk ? Patched : DataFailed);
    } else if (work) {
        // The data fork first: a failed one reports both forks.
        const bool dataOk = applyDiff(state, work->path, patch, decompress, false);
        fork = patchResourceFork(state, file, rsrcDiff, decompress);
        code = !dataOk ? BothFailed : (fork ? Patched : RsrcFailed);
    }
    // The patched fork goes on after the data diff, so the applier's rewrite cannot lose it.
    if (code == Patched &&
        !(setResourceFork(work->path, *fork) && resultMatches(file, work->path, result) &&
          writeBack(file, work->path, work->attributes, saveTo, state.journal.get())))
        code = BothFailed;

    static const char* const kLines[] = {
        "Data & Rsrc of file : %@ -> patched\n",
        "Data of file : %@ can't be patched\n",
        "Rsrc of file : %@ can't be patched (Data ok)\n",
        "Data & Rsrc of file : %@ can't be patched\n",
    };
    state.appendLog(trFill(kLines[code], {file}),
                    code == Patched ? LogColour::Black : LogColour::Red);
    return code == Patched;
}

} // namespace korvun
