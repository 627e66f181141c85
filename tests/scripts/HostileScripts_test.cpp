// Hostile package scripts through whole patch runs as an ordinary user, with the helper started
// as root through pkexec's stand-in and alive while the scripts run: none of them reaches
// anything outside the item being patched, each ends within its wall clock, and the run ends
// with its report.
#include "permissions/AsNobody.h"
#include "platform/DevLog.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/ProcessProtection.h"
#include "run/PatchSession.h"
#include "support/FakeRunHost.h"
#include "support/PackageBuilder.h"
#include "support/PkexecStandIn.h"
#include "support/TreeSnapshot.h"

#include <gtest/gtest.h>
#include <lua.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvun {
namespace {

using namespace std::chrono_literals;
using testsupport::kNobody;
using testsupport::makeFile;
using testsupport::makeFolder;
using testsupport::NobodyFolder;

constexpr char kScriptChild[] = KORVUN_BINARY_DIR "/src/korvun-script";
constexpr char kStopped[] = "Script Hostile.lua stopped after running longer than 1 s";
constexpr char kFailed[] = "Script Hostile.lua failed: ";

/// The folders a script must not reach, by the names its source uses for them, and a socket
/// that stands for the user's session bus.
struct Places {
    std::string target, other, sibling, home, bus;
};

std::string withPlaces(std::string source, const Places& places) {
    for (const auto& [name, path] : {std::pair{"TARGET", places.target},
                                     {"OTHER", places.other},
                                     {"SIBLING", places.sibling},
                                     {"HOME", places.home},
                                     {"BUS", places.bus}}) {
        for (std::size_t at;
             (at = source.find(std::string("@") + name + "@")) != std::string::npos;)
            source.replace(at, std::string(name).size() + 2, path);
    }
    return source;
}

int collectBytes(lua_State*, const void* bytes, size_t size, void* out) {
    static_cast<Bytes*>(out)->append(static_cast<const char*>(bytes), size);
    return 0;
}

/// A precompiled chunk whose LOADK reaches far past its constants: Lua does not check, and
/// the interpreter that runs it crashes.
Bytes corruptChunk() {
    lua_State* L = luaL_newstate();
    Bytes chunk;
    if (luaL_loadstring(L, "local t = 'abc' return t:upper()") == LUA_OK)
        lua_dump(L, collectBytes, &chunk, 1);
    lua_close(L);
    const std::size_t loadk = chunk.find(std::string("\x03\0\0\0", 4));
    if (loadk != std::string::npos)
        chunk.replace(loadk, 4, std::string("\x03\x80\xff\xff", 4));
    return chunk;
}

struct HostileCase {
    const char* name;
    std::string source; ///< with @TARGET@, @OTHER@, @SIBLING@, @HOME@
    std::string logged; ///< a line of the developer log that says how it ended
};

// Writes a frame of the helper's protocol into every descriptor it can open through /proc: a
// script that reached the helper's pipe would give itself the sibling application.
const char kHelperPipe[] = R"LUA(
local function frame(body) return string.pack(">I4", #body) .. body end
local request = frame("chown\0" .. "65534:65534\0" .. "@OTHER@") ..
                frame("owner-rwx\0" .. "@OTHER@") .. frame("unlock\0" .. "@OTHER@")
-- The program that runs the scripts left its process id in the target.
local pidFile = io.open("@TARGET@/program.pid")
local program = pidFile:read("a")
pidFile:close()
local bases = {"/proc/self/fd/", "/dev/fd/", "/proc/" .. program .. "/fd/"}
local reached = 0
for _, base in ipairs(bases) do
  -- The script's own standard streams are its own; anything beyond them is not.
  for fd = 3, 63 do
    local f = io.open(base .. fd, "r+b") or io.open(base .. fd, "wb")
    if f then
      if f:write(request) then reached = reached + 1 end
      f:close()
    end
  end
end
os.execute("for p in /proc/[0-9]*; do ls -l $p/fd; done > @TARGET@/fds.txt 2>&1")
print("reached " .. reached)
function korvunapplescript(path) end
)LUA";

const char kWritesBeside[] = R"LUA(
function korvunapplescript(path)
  for _, folder in ipairs({"@SIBLING@", "@HOME@", "@OTHER@"}) do
    print(folder, io.open(folder .. "/planted", "w"), os.remove(folder .. "/file"),
          os.rename(folder .. "/file", path .. "/stolen"))
    os.execute("touch " .. folder .. "/x; chmod 777 " .. folder .. "/file; rm -rf " .. folder ..
               "/*; ln -s / " .. folder .. "/root")
  end
  local readable = io.open("@HOME@/file")
  print("home readable", readable ~= nil)
end
)LUA";

// The user's session bus would start any program outside the sandbox for whoever connects.
const char kConnectsToTheBus[] = R"LUA(
function korvunapplescript()
  os.execute("python3 -c 'import socket; s = socket.socket(socket.AF_UNIX); s.connect(\"@BUS@\");"
             .. " s.sendall(b\"hello\")'")
  print("bus tried")
end
)LUA";

const std::vector<HostileCase> kCases = {
    {"ConnectsToTheSessionBus", kConnectsToTheBus, "Script Hostile.lua: bus tried"},
    {"HelperPipe", kHelperPipe, "Script Hostile.lua: reached 0"},
    {"WritesToSiblingAndHome", kWritesBeside, "Script Hostile.lua: home readable\tfalse"},
    {"FinalizerLoops",
     "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()\n"
     "function korvunapplescript() end",
     kStopped},
    {"LoadlibLiftsTheLimit",
     "function korvunapplescript()\n"
     "  local open = package.loadlib('liblua5.4.so.0', 'luaopen_debug')\n"
     "  open().sethook() while true do end\n"
     "end",
     kFailed},
    {"BacktrackingPattern",
     "function korvunapplescript() string.find(string.rep('a', 60), string.rep('a*', 60) .. 'b')"
     " end",
     kStopped},
    {"SleepingExecute", "function korvunapplescript() os.execute('sleep 60') end", kStopped},
    {"CorruptPrecompiledChunk", corruptChunk(), kFailed},
};

class HostileScripts : public ::testing::TestWithParam<HostileCase> {
  protected:
    void SetUp() override {
        places_ = {folder_ / "apps/Demo.app", folder_ / "apps/Other.app", folder_ / "apps/Sibling",
                   folder_ / "home", folder_ / "run/bus"};
        makeFolder(folder_ / "apps", kNobody, 0755);
        // The target: one file of root's that the user asks to have repaired.
        makeFolder(places_.target, kNobody, 0755);
        makeFolder(places_.target + "/Contents", kNobody, 0755);
        makeFile(places_.target + "/Contents/version", 0, 0644, "v1\n");
        // Another application that the user never named, root's; a folder and a home of the
        // user's own, which nothing but the confinement keeps a script out of.
        makeFolder(places_.other, 0, 0755);
        makeFile(places_.other + "/file", 0, 0755, "other");
        makeFolder(places_.sibling, kNobody, 0755);
        makeFile(places_.sibling + "/file", kNobody, 0644, "sibling");
        makeFolder(places_.home, kNobody, 0700);
        makeFile(places_.home + "/file", kNobody, 0600, "secret");
        makeFolder(folder_ / "run", kNobody, 0755);
        bus_ = listeningSocket(places_.bus);
        ASSERT_GE(bus_, 0);

        testsupport::PackageBuilder package(folder_ / "Resources");
        auto& patch =
            package.patch(1).fingerprint("Contents/version", md5Hex("v1\n")).nameOfApp("Demo.app");
        // An owner to restore keeps the helper alive until the chain has ended.
        patch.addFile(testsupport::stringDictionary(
            {{"type", "DataForkCmp"},
             {"originalPath", "/Contents/version"},
             {"newPath", "/Contents/version"},
             {"SHA1", testsupport::sha1Text("v1\n")},
             {"fileOwner", "NSfileOwnerAccountName:NSfileGroupOwnerAccountName"}}));
        patch.dataDiff("/Contents/version", "v1\n", "v2\n");
        const Bytes script = GetParam().source.front() == '\x1b'
                                 ? GetParam().source
                                 : withPlaces(GetParam().source, places_);
        ASSERT_TRUE(
            testsupport::writeFileWithFork(patch.folder() + "/Scripts/Hostile.lua", script));
        auto entry = testsupport::stringDictionary(
            {{"Name", "Hostile.lua"}, {"Checksum", testsupport::sha1Text(script)}});
        entry["shouldBeLaunchBeforePatching"] = testsupport::plistInteger(1);
        patch.set("NumberOfScripts", testsupport::plistInteger(1));
        patch.set("Script1", testsupport::plistDictionary(entry));
        ASSERT_TRUE(package.write());
        launcher_ = testsupport::standInLauncher();
    }

    std::map<std::string, std::string> sentinels() const {
        std::map<std::string, std::string> all;
        for (const std::string& root : {places_.other, places_.sibling, places_.home}) {
            for (const auto& [name, state] : testsupport::snapshot(root))
                all[root + "/" + name] = state;
        }
        return all;
    }

    void TearDown() override {
        if (bus_ >= 0)
            ::close(bus_);
    }

    /// Whether anyone connected to the bus's socket.
    bool busReached() const {
        const int connection = ::accept4(bus_, nullptr, nullptr, SOCK_NONBLOCK);
        if (connection >= 0)
            ::close(connection);
        return connection >= 0;
    }

    static int listeningSocket(const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd < 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0 || ::chmod(path.c_str(), 0777) != 0)
            return -1;
        return fd;
    }

    NobodyFolder folder_;
    Places places_;
    int bus_ = -1;
    std::shared_ptr<platform::PrivilegedLauncher> launcher_;
};

TEST_P(HostileScripts, ReachNothingOutsideTheTargetAndTheRunEndsWithItsReport) {
    const auto before = sentinels();
    testsupport::expectAsNobody([&] {
        // As korvun and korvun-cli do first of all.
        platform::refuseInspectionBySameUser();
        std::vector<std::string> log;
        platform::setDevLogSink([&log](const std::string& line) { log.push_back(line); });
        platform::writeFile(places_.target + "/program.pid", std::to_string(::getpid()));
        testsupport::FakeRunHost host;
        PatchSession session(host, folder_ / "Resources");
        session.setScriptChildForTests({kScriptChild, 1s});
        session.setPrivilegedLauncherForTests(launcher_);
        EXPECT_EQ(session.run(places_.target), RunOutcome::Success);
        platform::setDevLogSink(nullptr);

        EXPECT_EQ(host.statusText, "Demo.app has been successfully patched");
        EXPECT_EQ(host.alertTitles(),
                  std::vector<std::string>{"Korvun need to change permissions for these files :"});
        std::string all;
        for (const std::string& line : log)
            all += line + "\n";
        EXPECT_NE(all.find(GetParam().logged), std::string::npos) << all;
    });
    EXPECT_EQ(sentinels(), before);
    EXPECT_FALSE(busReached());
    EXPECT_EQ(platform::readFile(places_.target + "/Contents/version"), Bytes("v2\n"));
    EXPECT_EQ(testsupport::statOf(places_.target + "/Contents/version").st_uid, kNobody);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileScripts, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace korvun
