#pragma once
// Which keys are trusted: keys given on the command line, the trust lists
// (~/.config/korvun/trusted-keys, /etc/korvun/trusted-keys: one key a line, "#" comments), and
// the keys a target pins in its Contents/Info.plist under KorvunPublicKey (a string in the
// one-line form, or an array of them, so that a publisher can rotate keys).
#include "signing/PublicKey.h"

#include <optional>
#include <string>
#include <vector>

namespace korvun::signing {

/// The user's trust list, then the system's.
std::vector<std::string> defaultTrustFiles();
/// The keys of a trust list; a missing list holds none. *unreadable (when given) counts the
/// lines that are neither blank, a comment, nor a key.
std::vector<PublicKey> readTrustFile(const std::string& path, int* unreadable = nullptr);
/// A key given as its one-line form, or as the path of a file (a .pub file) whose first key
/// line is one; nullopt (and *error) otherwise.
std::optional<PublicKey> keyFromArgument(const std::string& argument, std::string* error);

struct TargetPins {
    bool pins = false;           ///< the target's Info.plist carries KorvunPublicKey
    std::vector<PublicKey> keys; ///< the keys it names that can be read
};
/// The keys the target pins. A KorvunPublicKey that names no readable key still pins: such a
/// target accepts no package.
TargetPins pinnedKeys(const std::string& target);

/// Whether the key is among the keys.
bool contains(const std::vector<PublicKey>& keys, const PublicKey& key);

} // namespace korvun::signing
