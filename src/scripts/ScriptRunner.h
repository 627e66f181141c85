#pragma once
// Runs one package script: a Lua 5.4 chunk (source or luac bytecode) that defines the global
// function korvunapplescript(path). Each script runs in a fresh Lua state with the standard
// libraries, and is stopped when it runs longer than its time limit. Nothing a script does
// escapes as anything but a status.
//
// The limit is watched between Lua instructions. Lua runs no hooks inside finalizers (__gc), and
// a C function that blocks (os.execute, io.read) is not interrupted: those end when they end.
#include "formats/Bytes.h"

#include <chrono>
#include <string>

namespace korvun {

inline constexpr char kScriptHandlerName[] = "korvunapplescript";
inline constexpr std::chrono::milliseconds kDefaultScriptTimeLimit{30000};

enum class ScriptStatus {
    Ok = 0,
    Unreadable,  ///< the script file could not be read
    LoadFailed,  ///< the chunk does not compile, or is bytecode of another Lua
    NoHandler,   ///< the chunk defines no global korvunapplescript
    Failed,      ///< the chunk or the handler raised an error
    TimedOut,    ///< stopped at the time limit
    OutOfMemory, ///< Lua could not allocate
};

/// The folder RESOURCES/relativeFolder in *folder: 0 when it is an existing folder, 1 otherwise.
int getResourcesFolderRef(const std::string& resources, const std::string& relativeFolder,
                          std::string* folder);

/// Runs the handler of a script file with the item's path. The chunk is the file's first 'scpt'
/// resource when its resource fork has one, else its data fork. The chunk is named after the
/// file in Lua's messages. *errorText, when given, receives the error of a failed run.
ScriptStatus runScriptHandlerOfFile(const std::string& scriptFile, const std::string& path,
                                    std::chrono::milliseconds timeLimit,
                                    std::string* errorText = nullptr);

/// Loads the chunk in a fresh state, runs it, then calls korvunapplescript(path). *resultText,
/// when given, receives the error message of a failed run, or the handler's result as
/// tostring() shows it.
ScriptStatus executeScriptWithEvent(const Bytes& chunk, const std::string& chunkName,
                                    const std::string& path, std::chrono::milliseconds timeLimit,
                                    std::string* resultText = nullptr);

} // namespace korvun
