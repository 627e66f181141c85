#pragma once
// What the patch-run tests share: a scratch folder with a package and targets in it, the
// scripted front end, and the developer log captured.
#include "package/Plist.h"
#include "platform/DevLog.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/Forks.h"
#include "platform/Localization.h"
#include "platform/TempFolder.h"
#include "run/PatchSession.h"
#include "run/RunText.h"
#include "support/FakeRunHost.h"
#include "support/PackageBuilder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace korvun::testsupport {

class RunFixture : public ::testing::Test {
  protected:
    RunFixture() {
        platform::setLocalizationTable({});
        platform::setDevLogSink([this](const std::string& line) { devLog.push_back(line); });
    }
    ~RunFixture() override { platform::setDevLogSink(nullptr); }

    /// A path in the scratch folder.
    std::string at(const std::string& relative) const { return scratch.path() + "/" + relative; }

    /// Writes the package and runs a whole patch run on the target.
    RunOutcome runOn(const std::string& target) {
        EXPECT_TRUE(package.write());
        PatchSession session(host, resources);
        session.setScriptChildForTests({KORVUN_BINARY_DIR "/src/korvun-script"});
        const RunOutcome outcome = session.run(target);
        EXPECT_EQ(outcome, session.lastOutcome());
        return outcome;
    }

    static Bytes contents(const std::string& path) {
        return platform::readFile(path).value_or("<missing>");
    }
    static Bytes forkOf(const std::string& path) {
        return platform::readFile(platform::resourceForkPath(path)).value_or("<missing>");
    }
    bool devLogHas(const std::string& text) const {
        for (const auto& line : devLog)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    platform::TempFolder scratch;
    std::string resources = scratch.path() + "/Resources";
    PackageBuilder package{resources};
    FakeRunHost host;
    std::vector<std::string> devLog;
};

namespace {
/// Rows of case tables print as their names.
template <typename Row>
requires requires(const Row& row) {
    row.name;
}
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}
} // namespace

/// A folder target "Demo.app" in the folder, with its Contents/version.
inline std::string makeApp(const std::string& folder, const Bytes& version) {
    const std::string app = folder + "/Demo.app";
    writeFileWithFork(app + "/Contents/version", version);
    return app;
}

} // namespace korvun::testsupport
