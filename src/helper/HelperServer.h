#pragma once
// The helper's request loop: reads its scope, says it is ready, then reads framed requests,
// checks each, carries it out, replies.
#include "helper/PathGuard.h"
#include "platform/HelperProtocol.h"

#include <sys/types.h>

namespace korvun::helper {

class HelperServer {
  public:
    /// invokingUser: the user who asked for the helper, the only one a repair gives items to.
    HelperServer(PathGuard guard, uid_t invokingUser)
        : guard_(std::move(guard)), invokingUser_(invokingUser) {}

    /// Reads the scope from input, writes the ready line, then serves requests until end of
    /// file or a frame that breaks the stream. Returns the exit status: 0 at end of file, 1 on
    /// a broken stream.
    int serve(int input, int output);
    /// One decoded request once the scope is fixed.
    platform::HelperReply handle(const platform::HelperRequest& request);

  private:
    /// One declaration before the scope is fixed.
    void declare(const platform::HelperRequest& request);

    PathGuard guard_;
    uid_t invokingUser_;
};

} // namespace korvun::helper
