#pragma once
// Applies one text diff to one file with GNU patch (argv exactly FILE DIFF), after the
// line-end normalisation, optional unprebinding and decompression of the diff.
#include "files/PayloadCodec.h"
#include "files/Prebinding.h"
#include "formats/Bytes.h"
#include "platform/TempFolder.h"

#include <optional>
#include <string>

namespace korvun {

/// CR LF and CR CR become LF LF, a final CR becomes LF, every other byte stays.
Bytes normalizeLineEnds(const Bytes& bytes);

class PatchManager {
  public:
    PatchManager(RunHost* host, std::string resources, platform::TempFolder* temp);
    /// Runs the tool to its end; afterwards isFinished() is true and hasError() tells.
    void patchFile(const std::string& file, const std::string& diff, bool decompress,
                   bool unprebind);
    void startTask(const std::string& file, const std::string& diff);
    bool isFinished() const { return finished_; }
    bool hasError() const { return error_; }

  private:
    /// A binary delta is applied here, and GNU patch never sees one; false when the payload is
    /// not a delta (or cannot be read).
    bool applyDelta(const std::string& file, const std::string& diff, bool decompress);
    /// The payload as the package holds it, unpacked from its container when asked; read and
    /// unpacked once, so that a container that does not unpack alerts once.
    const std::optional<Bytes>& payload(const std::string& diff, bool decompress);
    /// The diff applied without GNU patch where that gives what GNU patch gives; false when
    /// GNU patch must run.
    bool applyInProcess(const std::string& file, const std::string& diff, bool decompress);
    /// The patched bytes could not be written over the file: an error, not a success.
    void reportUnwritten(const std::string& file);

    RunHost* host_;
    PrebindingManager prebindingManager_;
    platform::TempFolder* temp_;
    bool finished_ = false;
    bool error_ = false;
    std::optional<Bytes> payload_;
    bool payloadRead_ = false;
};

} // namespace korvun
