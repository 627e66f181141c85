#include "scripts/ScriptRunner.h"

#include <gtest/gtest.h>
#include <lua.hpp>

namespace korvun {
namespace {

struct Outcome {
    ScriptStatus status;
    std::string text;
};

Outcome execute(const Bytes& chunk, const std::string& path = "/Applications/Demo.app") {
    Outcome outcome{ScriptStatus::Ok, ""};
    outcome.status = executeScriptWithEvent(chunk, "Demo.lua", path, &outcome.text);
    return outcome;
}

int collectBytes(lua_State*, const void* bytes, size_t size, void* out) {
    static_cast<Bytes*>(out)->append(static_cast<const char*>(bytes), size);
    return 0;
}

/// The chunk precompiled, as luac would write it.
Bytes bytecodeOf(const std::string& source) {
    lua_State* L = luaL_newstate();
    Bytes bytecode;
    if (luaL_loadstring(L, source.c_str()) == LUA_OK)
        lua_dump(L, collectBytes, &bytecode, 1);
    lua_close(L);
    return bytecode;
}

TEST(ScriptRunner, CallsTheHandlerWithThePath) {
    const std::string source = "function korvunapplescript(path) return 'got ' .. path end";
    for (const Bytes& chunk : {Bytes(source), bytecodeOf(source)}) {
        const Outcome outcome = execute(chunk);
        EXPECT_EQ(outcome.status, ScriptStatus::Ok);
        EXPECT_EQ(outcome.text, "got /Applications/Demo.app");
    }
    // Paths are bytes, NULs and all.
    const Outcome nul = execute(Bytes(source), std::string("/a\0b", 4));
    EXPECT_EQ(nul.text, std::string("got /a\0b", 8));
}

TEST(ScriptRunner, StandardLibrariesButDebugAndCModules) {
    const Outcome outcome = execute(
        "function korvunapplescript() return table.concat({type(io), type(os), type(string),"
        " type(table), type(math), type(utf8), type(coroutine), type(require), type(debug),"
        " type(package.loadlib), package.cpath, #package.searchers}, ' ')"
        " end");
    EXPECT_EQ(outcome.text, "table table table table table table table function nil nil  2");
}

TEST(ScriptRunner, NoWayOutOfTheInterpreter) {
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"loadlib", "function korvunapplescript() return package.loadlib('liblua5.4.so.0',"
                    " 'luaopen_debug') end"},
        {"require of a C module", "function korvunapplescript() package.cpath ="
                                  " '/usr/lib/x86_64-linux-gnu/lua/5.4/?.so' return require('lpeg')"
                                  " end"},
        {"debug through require", "function korvunapplescript() return require('debug') end"},
    };
    for (const auto& [what, chunk] : cases) {
        const Outcome outcome = execute(chunk);
        EXPECT_EQ(outcome.status, ScriptStatus::Failed) << what << ": " << outcome.text;
    }
}

TEST(ScriptRunner, ReportsFailuresAsStatuses) {
    struct Case {
        const char* what;
        Bytes chunk;
        ScriptStatus status;
        std::string text; // a part of the text
    };
    const std::vector<Case> cases = {
        {"syntax error", "function korvunapplescript(", ScriptStatus::LoadFailed, "Demo.lua:1:"},
        {"not Lua at all", Bytes("\x1bLua\x54\x00garbage", 14), ScriptStatus::LoadFailed, ""},
        {"no handler", "x = 1", ScriptStatus::NoHandler, "korvunapplescript"},
        {"handler not callable", "korvunapplescript = 3", ScriptStatus::Failed, "call"},
        {"error in the chunk", "error('at load')", ScriptStatus::Failed, "Demo.lua:1: at load"},
        {"error in the handler", "function korvunapplescript(p) error('boom ' .. p) end",
         ScriptStatus::Failed, "boom /Applications/Demo.app"},
        {"error object a table", "function korvunapplescript() error({}) end", ScriptStatus::Failed,
         "table value"},
        {"error with __tostring",
         "function korvunapplescript() error(setmetatable({}, {__tostring = function()"
         " return 'described' end})) end",
         ScriptStatus::Failed, "described"},
        {"os.exit with failure", "function korvunapplescript() os.exit(3) end",
         ScriptStatus::Failed, "os.exit"},
        {"os.exit caught and ignored",
         "function korvunapplescript() pcall(os.exit, false) return 'still here' end",
         ScriptStatus::Failed, "os.exit"},
        {"os.exit with success", "function korvunapplescript() os.exit(true) end", ScriptStatus::Ok,
         ""},
    };
    for (const Case& c : cases) {
        const Outcome outcome = execute(c.chunk);
        EXPECT_EQ(outcome.status, c.status) << c.what << ": " << outcome.text;
        EXPECT_NE(outcome.text.find(c.text), std::string::npos) << c.what << ": " << outcome.text;
    }
}

} // namespace
} // namespace korvun
