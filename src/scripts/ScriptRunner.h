#pragma once
// Runs one package script: a Lua 5.4 chunk (source or luac bytecode) that defines the global
// function korvunapplescript(path), in a fresh Lua state with the standard libraries but debug
// and without C modules. Nothing a script does escapes as anything but a status.
//
// Lua does not verify bytecode, and nothing here bounds time: this runs only inside
// korvun-script, a confined child process under a wall clock, whose crash or kill is the
// script's failure and nobody else's.
#include "formats/Bytes.h"

#include <string>

namespace korvun {

inline constexpr char kScriptHandlerName[] = "korvunapplescript";

enum class ScriptStatus {
    Ok = 0,
    Unreadable,  ///< the script file could not be read
    LoadFailed,  ///< the chunk does not compile, or is bytecode of another Lua
    NoHandler,   ///< the chunk defines no global korvunapplescript
    Failed,      ///< the chunk or the handler raised an error
    TimedOut,    ///< killed at the wall clock
    OutOfMemory, ///< Lua could not allocate
    Crashed,     ///< the script's process ended by a signal (a corrupt precompiled chunk)
};

/// The folder RESOURCES/relativeFolder in *folder: 0 when it is an existing folder, 1 otherwise.
int getResourcesFolderRef(const std::string& resources, const std::string& relativeFolder,
                          std::string* folder);

/// Runs the handler of a script file with the item's path. The chunk is the file's first 'scpt'
/// resource when its resource fork has one, else its data fork. The chunk is named after the
/// file in Lua's messages. *errorText, when given, receives the error of a failed run.
ScriptStatus runScriptHandlerOfFile(const std::string& scriptFile, const std::string& path,
                                    std::string* errorText = nullptr);

/// Loads the chunk in a fresh state, runs it, then calls korvunapplescript(path). *resultText,
/// when given, receives the error message of a failed run, or the handler's result as
/// tostring() shows it.
ScriptStatus executeScriptWithEvent(const Bytes& chunk, const std::string& chunkName,
                                    const std::string& path, std::string* resultText = nullptr);

} // namespace korvun
