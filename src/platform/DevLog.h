#pragma once
// The developer log: one line per message on standard error, prefixed with the program name
// and process id. Fixed English text; the user is not shown it.
#include <functional>
#include <string>

namespace korvun::platform {

void setDevLogProgramName(const std::string& name);
/// Writes one line; a trailing newline of the message is not doubled.
void devLog(const std::string& message);
/// Tests capture the log: while a sink is set, lines go to it instead of standard error, as the
/// message text without the prefix and without a trailing newline. An empty function unsets it.
void setDevLogSink(std::function<void(const std::string&)> sink);

} // namespace korvun::platform
