#pragma once
// The patch's shared delta: the changed files whose chosen payload is a binary delta of their
// data fork, made instead as parts of one delta of them all, where that ships smaller. Each
// delta of its own costs a header with two digests and, in the archive a package ships in, a
// file of its own; one delta of their concatenation pays that once, and matches across them.
#include "authoring/PackageWriter.h"
#include "authoring/PackageWriterEntries.h"
#include "authoring/PackageWriterPayload.h"
#include "formats/DeltaCompression.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvun::package {

/// A changed file whose data payload is a delta of its own.
struct SharedCandidate {
    std::size_t entry = 0;                       ///< its index among the plan's entries
    std::size_t line = 0;                        ///< its report line's index
    std::string oldFile;                         ///< the file its entry patches, in OLD
    std::string newFile;                         ///< what it becomes, in NEW
    std::string payload;                         ///< where its own delta was written
    PayloadKind kind = PayloadKind::BinaryDelta; ///< its own payload's
    std::uint64_t cost = 0; ///< what its own payload adds to the package as shipped
    /// A text diff: what its delta would add as a part (0: it has none that reproduces).
    std::uint64_t partCost = 0;
    /// Its delta's compressor (for a text diff, the one its delta would have).
    formats::DeltaCompressor compressor = formats::DeltaCompressor::Lzma2;
    std::string reported; ///< its report line up to the payload's description
    std::string source;   ///< " of /removed/file" for a file patched from another, else empty
};

struct SharedRequest {
    std::vector<SharedCandidate> candidates; ///< in the entries' order
    const PayloadCosts& costs;
    std::string patchFolder;
    std::string dataFolder;
    /// Writes a payload as the patch stores it (in a container when compressed).
    std::function<bool(const std::string& path, const Bytes& bytes)> writePayload;
};

/// Puts the candidates of one kind (stored or packed streams) into the patch's shared delta
/// where it ships smaller than their own deltas, no more than kLargestSharedOld old bytes in
/// all: their entries name their parts, their own payloads are removed, and their report
/// lines say so. A text diff joins it too where its delta as a part (without the header of a
/// delta of its own) would cost less than four fifths of the diff: a diff is kept while it is
/// at most a quarter larger than a delta, as when each file's payload is chosen. false (and
/// *error) only when the package cannot be written.
bool shareDeltas(const SharedRequest& request, EntryPlan& plan, BuildReport& report,
                 std::string* error);

} // namespace korvun::package
