#pragma once
// The helper's request loop: reads framed requests, checks each, carries it out, replies.
#include "helper/PathGuard.h"
#include "platform/HelperProtocol.h"

namespace korvun::helper {

class HelperServer {
  public:
    explicit HelperServer(PathGuard guard) : guard_(std::move(guard)) {}

    /// Serves requests from input until end of file or a frame that breaks the stream.
    /// Returns the exit status: 0 at end of file, 1 on a broken stream.
    int serve(int input, int output);
    /// One decoded request.
    platform::HelperReply handle(const platform::HelperRequest& request);

  private:
    PathGuard guard_;
};

} // namespace korvun::helper
