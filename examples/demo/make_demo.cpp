// Writes the demo: Demo.app 1.0 (the target), the patch package that brings it to 2.0 through
// a chain of three patches, and the tree a run must leave behind.
//
//   make_demo OUTPUT_FOLDER
//
// OUTPUT_FOLDER/Demo.app        the application as the user has it (version 1.0)
// OUTPUT_FOLDER/Resources       the patch package (with a script run after the chain)
// OUTPUT_FOLDER/Expected        the folder holding Demo.app after `korvun-cli apply`
//
// The output depends on nothing but this file, so the committed copy can be checked by
// generating it again.
#include "Authoring.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace korvun::authoring;

namespace {

const char* const kVersions[] = {"1.0", "1.1", "1.2", "2.0"};
const int kVersionCount = 4;
const std::string kDemoResources = "/Contents/Resources/Demo.rsrc";

std::string infoPlist(int version) {
    const std::string v = kVersions[version];
    std::string build = std::to_string(100 + 10 * version);
    Plist info = Plist::dictionary();
    info.set("CFBundleExecutable", Plist::string("Demo"))
        .set("CFBundleIdentifier", Plist::string("org.korvun.demo"))
        .set("CFBundleName", Plist::string("Demo"))
        .set("CFBundlePackageType", Plist::string("APPL"))
        .set("CFBundleShortVersionString", Plist::string(v))
        .set("CFBundleSignature", Plist::string("DEMO"))
        .set("CFBundleVersion", Plist::string(build));
    if (version >= 2)
        info.set("CFBundleHelpBookName", Plist::string("Help.txt"));
    info.set("NSHumanReadableCopyright",
             Plist::string(version >= 3 ? "Copyright 2024-2026 Korvun" : "Copyright 2024 Korvun"));
    return info.xml();
}

/// Lines that no version changes, so that a diff of a few lines is smaller than a new copy.
std::string steadyLines(const std::string& prefix, const std::string& topic, int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += prefix + topic + ", note " + std::to_string(i) + " of " + std::to_string(count) +
                ": this line stays the same in every version.\n";
    return text;
}

std::string executable(int version) {
    std::string text = "#!/bin/sh\n"
                       "# Demo: prints its version and its welcome text.\n" +
                       steadyLines("# ", "Demo launcher", 12) +
                       "here=\"$(cd \"$(dirname \"$0\")/..\" && pwd)\"\n";
    if (version == 0)
        text += "echo \"Demo 1.0\"\n";
    else
        text += "version=\"$(sed -n '/CFBundleShortVersionString/{n;s/.*<string>\\(.*\\)<\\/"
                "string>.*/\\1/p;}' \"$here/Info.plist\")\"\n"
                "echo \"Demo $version\"\n";
    text += "cat \"$here/Resources/Welcome.txt\"\n";
    if (version >= 3)
        text += "[ -f \"$here/Resources/Help.txt\" ] && echo \"Help: $here/Resources/Help.txt\"\n";
    return text + "exit 0\n";
}

std::string welcome(int version) {
    std::string text = "Welcome to Demo.\n"
                       "\n"
                       "Demo is a small application that Korvun patches in the demo.\n" +
                       steadyLines("", "Welcome", 10) + "\n";
    if (version >= 1)
        text += "Version 1.1 fixed the welcome text.\n";
    else
        text += "Version 1.0 has a typo in its wlecome text.\n";
    text += "\nThank you for using Demo.\n";
    if (version >= 3)
        text += "Demo 2.0 brings a new help file.\n";
    return text;
}

std::string resourcesData(int version) {
    std::string text = "Demo resources\n" + steadyLines("", "Resource table", 10);
    if (version >= 3)
        text += "format 2\n";
    return text;
}

/// The resource fork of Demo.rsrc: a textual resource listing, so text diffs apply to it.
std::string resourcesFork(int version) {
    std::string text = "resource 'STR#' (128, \"Demo Strings\") {\n"
                       "  \"Welcome to Demo\";\n";
    text += version >= 1 ? "  \"Open a document\";\n" : "  \"Open a documnet\";\n";
    text += "  \"Quit\";\n";
    if (version >= 3)
        text += "  \"Show Help\";\n";
    text += "};\n";
    for (int id = 129; id < 139; ++id)
        text += "resource 'STR ' (" + std::to_string(id) + ") {\n  \"Demo string " +
                std::to_string(id) + "\";\n};\n";
    text += "resource 'vers' (1) {\n";
    // Patch 2 leaves the fork alone: it still reads 1.1 in version 1.2.
    text += std::string("  \"") + kVersions[version == 2 ? 1 : version] + "\";\n";
    return text + "};\n";
}

const std::string kOldNotes = "Notes of Demo 1.0 and 1.1.\nThey are gone in 1.2.\n";
const std::string kHelpData = "Demo Help\n\nDrop a document on Demo to open it.\n";
const std::string kHelpFork = "resource 'TEXT' (128, \"Help\") {\n  \"Demo Help\";\n};\n";
const std::string kReadMe = "Demo Read Me\n\nThis file was installed beside Demo.app by "
                            "the first patch, as a special file.\n";

/// The application's files in one version: path below Demo.app -> data fork.
std::map<std::string, std::string> appFiles(int version) {
    std::map<std::string, std::string> files{
        {"/Contents/Info.plist", infoPlist(version)},
        {"/Contents/PkgInfo", "APPLDEMO"},
        {"/Contents/MacOS/Demo", executable(version)},
        {"/Contents/Resources/Welcome.txt", welcome(version)},
        {kDemoResources, resourcesData(version)},
    };
    if (version <= 1)
        files["/Contents/Resources/Old Notes.txt"] = kOldNotes;
    if (version >= 2)
        files["/Contents/Resources/Help.txt"] = kHelpData;
    return files;
}

void writeApp(const std::string& app, int version) {
    for (const auto& [path, data] : appFiles(version))
        writeFileOrDie(app + path, data, path == "/Contents/MacOS/Demo" ? 0755 : 0644);
    writeFileOrDie(app + "/Contents/Resources/._Demo.rsrc",
                   appleDouble(resourcesFork(version), "rsrc", "DEMO"));
    if (version >= 2)
        writeFileOrDie(app + "/Contents/Resources/._Help.txt", appleDouble(kHelpFork, "", ""));
}

// A package-wide script, run once the chain has ended, with the path of the patched item.
const std::string kFinishScript =
    "-- Tells which version Demo.app has once the chain of patches has ended.\n"
    "function korvunapplescript(path)\n"
    "  local info = io.open(path .. \"/Contents/Info.plist\")\n"
    "  if not info then return end\n"
    "  local text = info:read(\"a\")\n"
    "  info:close()\n"
    "  local version = text:match(\"CFBundleShortVersionString</key>%s*<string>([^<]*)\")\n"
    "  print(\"Demo Updater: Demo.app is now version \" .. (version or \"unknown\"))\n"
    "end\n";

/// What the package holds besides its patches: main.plist without its count of patches (the
/// builder raises it), the package-wide script and the description.
void writePackageParts(const std::string& package) {
    writeFileOrDie(package + "/Scripts/Finish.lua", kFinishScript);
    Plist scripts = Plist::dictionary(
        {{"NumberOfScripts", Plist::integer(1)},
         {"Script1", Plist::dictionary({{"Name", Plist::string("Finish.lua")},
                                        {"Checksum", Plist::string(digestText(kFinishScript))},
                                        {"shouldBeLaunchBeforePatching", Plist::integer(0)}})}});
    Plist main = Plist::dictionary({{"windowTitle", Plist::string("Demo Updater")},
                                    {"theApptoPatchName", Plist::string("Demo")},
                                    {"displayMenu", Plist::string("YES")},
                                    {"Scripts", scripts}});
    writeFileOrDie(package + "/main.plist", main.xml());
    writeFileOrDie(package + "/English.lproj/Description.rtfd/TXT.rtf",
                   "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\n"
                   "\\f0\\fs28 {\\b Demo Updater}\\par\n"
                   "\\fs24 Brings Demo 1.0, 1.1 or 1.2 up to Demo 2.0.\\par\n"
                   "Drop Demo.app on this window to patch it.\\par\n}\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo OUTPUT_FOLDER\n");
        return 64;
    }
    std::string out = argv[1];
    for (const char* part : {"/Demo.app", "/Sources", "/Expected"})
        freshFolderOrDie(out + part);
    for (int version = 0; version < kVersionCount; ++version)
        writeApp(out + "/Sources/" + kVersions[version] + "/Demo.app", version);
    writeFileOrDie(out + "/Sources/Demo Read Me.txt", kReadMe);
    writePackageParts(out + "/Sources/Package");
    writeApp(out + "/Demo.app", 0);
    writeApp(out + "/Expected/Demo.app", kVersionCount - 1);
    writeFileOrDie(out + "/Expected/Demo Read Me.txt", kReadMe);
    return 0;
}
