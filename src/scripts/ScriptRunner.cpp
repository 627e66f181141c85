// Hosts package scripts in Lua. Every call into Lua is protected, so neither a script's error
// nor a failed allocation reaches Lua's panic handler. The state offers no way out of the
// interpreter: no C modules, no debug library. How long a script may run is its process's
// business (korvun-script runs under a wall clock).
#include "scripts/ScriptRunner.h"

#include "formats/ResourceMap.h"
#include "platform/FileSystem.h"

#include <lua.hpp>

#include <optional>

namespace korvun {

namespace {

enum class Stop { None, Exit };

/// What a run shares with its hook and its functions, reached through the state's extra space
/// (which Lua copies into every coroutine a script makes).
struct Run {
    const Bytes* chunk = nullptr;
    const char* chunkName = nullptr;
    const std::string* path = nullptr;
    bool wantResult = false;
    Stop stop = Stop::None;
    bool exitSucceeded = true;
    bool noHandler = false;
    int loadStatus = LUA_OK;
    int callStatus = LUA_OK;
};

Run& runOf(lua_State* L) {
    return **static_cast<Run**>(lua_getextraspace(L));
}

// Once a script has called os.exit, its thread raises at every instruction from then on, so a
// pcall in the script cannot catch the exit and carry on.
void keepStopping(lua_State* L, lua_Debug*) {
    lua_sethook(L, keepStopping, LUA_MASKCOUNT, 1);
    luaL_error(L, "script stopped");
}

// os.exit would end the whole program; for a script it ends the script.
int exitScript(lua_State* L) {
    const bool succeeded =
        lua_isboolean(L, 1) ? bool(lua_toboolean(L, 1)) : luaL_optinteger(L, 1, 0) == 0;
    Run& run = runOf(L);
    run.exitSucceeded = succeeded;
    run.stop = Stop::Exit;
    lua_sethook(L, keepStopping, LUA_MASKCOUNT, 1);
    return luaL_error(L, "os.exit");
}

// require finds Lua modules only: the searchers for C libraries, and loadlib, would load any
// shared object into the process.
void withoutCModules(lua_State* L) {
    lua_getglobal(L, LUA_LOADLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "cpath");
    lua_getfield(L, -1, "searchers");
    // 1: preload, 2: Lua files, 3: C libraries, 4: all-in-one C libraries.
    for (lua_Integer i = 4; i >= 3; --i) {
        lua_pushnil(L);
        lua_seti(L, -2, i);
    }
    lua_pop(L, 2);
}

// The standard libraries but debug, whose hooks and registry access reach past the sandbox of
// the language.
void openLibraries(lua_State* L) {
    static const luaL_Reg libraries[] = {
        {LUA_GNAME, luaopen_base},          {LUA_LOADLIBNAME, luaopen_package},
        {LUA_COLIBNAME, luaopen_coroutine}, {LUA_TABLIBNAME, luaopen_table},
        {LUA_IOLIBNAME, luaopen_io},        {LUA_OSLIBNAME, luaopen_os},
        {LUA_STRLIBNAME, luaopen_string},   {LUA_MATHLIBNAME, luaopen_math},
        {LUA_UTF8LIBNAME, luaopen_utf8},
    };
    for (const luaL_Reg& library : libraries) {
        luaL_requiref(L, library.name, library.func, 1);
        lua_pop(L, 1);
    }
    lua_getglobal(L, LUA_OSLIBNAME);
    lua_pushcfunction(L, exitScript);
    lua_setfield(L, -2, "exit");
    lua_pop(L, 1);
    withoutCModules(L);
}

// Message handler: the error as text, whatever value the script raised.
int errorText(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING)
        return 1;
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
        return 1;
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    return 1;
}

// Arguments: the loaded chunk, the path, whether the result is wanted.
int runChunkThenHandler(lua_State* L) {
    lua_pushvalue(L, 1);
    lua_call(L, 0, 0);
    if (lua_getglobal(L, kScriptHandlerName) == LUA_TNIL) {
        runOf(L).noHandler = true;
        return 0;
    }
    lua_pushvalue(L, 2);
    lua_call(L, 1, 1);
    if (!lua_toboolean(L, 3))
        return 0;
    luaL_tolstring(L, -1, nullptr);
    return 1;
}

// Runs inside lua_pcall so that every allocation, from opening the libraries on, is protected.
// Leaves one value: the error message, or the handler's result text (or nil).
int protectedMain(lua_State* L) {
    Run& run = runOf(L);
    openLibraries(L);
    lua_pushcfunction(L, errorText);
    const int handler = lua_gettop(L);
    lua_pushcfunction(L, runChunkThenHandler);
    run.loadStatus = luaL_loadbufferx(L, run.chunk->data(), run.chunk->size(), run.chunkName, "bt");
    if (run.loadStatus != LUA_OK)
        return 1;
    lua_pushlstring(L, run.path->data(), run.path->size());
    lua_pushboolean(L, run.wantResult);
    run.callStatus = lua_pcall(L, 3, 1, handler);
    return 1;
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

int getResourcesFolderRef(const std::string& resources, const std::string& relativeFolder,
                          std::string* folder) {
    if (resources.empty())
        return 1;
    const std::string joined =
        platform::appendingPathComponent(resources, withoutTrailingSlashes(relativeFolder));
    bool isDirectory = false;
    if (!platform::exists(joined, &isDirectory) || !isDirectory)
        return 1;
    if (folder)
        *folder = joined;
    return 0;
}

ScriptStatus runScriptHandlerOfFile(const std::string& scriptFile, const std::string& path,
                                    std::string* errorText) {
    std::optional<Bytes> chunk;
    if (const std::optional<Bytes> fork =
            platform::readFile(platform::resourceForkPath(scriptFile)))
        chunk = formats::firstResourceOfType(*fork, formats::fourCharCode("scpt"));
    if (!chunk)
        chunk = platform::readFile(scriptFile);
    if (!chunk) {
        if (errorText)
            *errorText = "the script file cannot be read";
        return ScriptStatus::Unreadable;
    }
    std::string text;
    const ScriptStatus status =
        executeScriptWithEvent(*chunk, platform::lastPathComponent(scriptFile), path, &text);
    if (errorText && status != ScriptStatus::Ok)
        *errorText = text;
    return status;
}

ScriptStatus executeScriptWithEvent(const Bytes& chunk, const std::string& chunkName,
                                    const std::string& path, std::string* resultText) {
    const std::string luaChunkName = "=" + chunkName;
    Run run;
    run.chunk = &chunk;
    run.chunkName = luaChunkName.c_str();
    run.path = &path;
    run.wantResult = resultText != nullptr;

    std::string text;
    lua_State* L = luaL_newstate();
    if (!L) {
        if (resultText)
            *resultText = "not enough memory";
        return ScriptStatus::OutOfMemory;
    }
    *static_cast<Run**>(lua_getextraspace(L)) = &run;
    lua_pushcfunction(L, protectedMain);
    const int mainStatus = lua_pcall(L, 0, 1, 0);
    std::size_t length = 0;
    if (const char* message = lua_tolstring(L, -1, &length))
        text.assign(message, length);
    lua_close(L);

    ScriptStatus status = ScriptStatus::Ok;
    if (run.stop == Stop::Exit) {
        status = run.exitSucceeded ? ScriptStatus::Ok : ScriptStatus::Failed;
        text = run.exitSucceeded ? "" : "os.exit with a failure status";
    } else if (mainStatus == LUA_ERRMEM || run.loadStatus == LUA_ERRMEM ||
               run.callStatus == LUA_ERRMEM) {
        status = ScriptStatus::OutOfMemory;
        text = "not enough memory";
    } else if (mainStatus != LUA_OK) {
        status = ScriptStatus::Failed;
    } else if (run.loadStatus != LUA_OK) {
        status = ScriptStatus::LoadFailed;
    } else if (run.callStatus != LUA_OK) {
        status = ScriptStatus::Failed;
    } else if (run.noHandler) {
        status = ScriptStatus::NoHandler;
        text = std::string("no global function ") + kScriptHandlerName;
    }
    if (resultText)
        *resultText = text;
    return status;
}

} // namespace korvun
