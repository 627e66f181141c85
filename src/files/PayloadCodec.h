#pragma once
// The payload container as the run and the builder use it: a failure is written to the
// developer log and, when there is a front end, shown to the user in a critical alert.
#include "formats/PayloadContainer.h"

#include <optional>

namespace korvun {
class RunHost;

class PayloadCodec {
  public:
    explicit PayloadCodec(RunHost* host = nullptr) : host_(host) {}

    /// A new container, or nullopt on failure or when given nothing.
    std::optional<Bytes> compress(const std::optional<Bytes>& bytes) const;
    /// The payload, or nullopt on failure or when given nothing.
    std::optional<Bytes> decompress(const std::optional<Bytes>& container) const;

  private:
    void report(formats::PayloadFailure failure, bool compressing) const;
    RunHost* host_;
};

} // namespace korvun
