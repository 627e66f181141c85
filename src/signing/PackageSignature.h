#pragma once
// Signing a package folder, and checking one: its Signature.plist, the signature over the
// manifest, then every item of the folder against the manifest.
#include "signing/Ed25519.h"
#include "signing/PublicKey.h"

#include <cstddef>
#include <optional>
#include <string>

namespace korvun::signing {

enum class PackageState {
    NotSigned, ///< no Signature.plist
    Intact,    ///< signed, and every item matches the manifest
    Altered,   ///< the signature does not match the manifest, or an item differs from it
    Malformed, ///< Signature.plist or its manifest is not of its form
};

struct PackageCheck {
    PackageState state = PackageState::NotSigned;
    std::optional<PublicKey> signer; ///< the key Signature.plist names, when it can be read
    /// Altered or Malformed: what, naming the first differing path ("Patch1/patch.plist was
    /// changed", "its signature does not match its manifest"...).
    std::string reason;
    /// Altered: the first path (as raw bytes, relative to the package) that differs from the
    /// manifest; empty when the signature or the manifest itself is at fault.
    std::string alteredPath;
    std::size_t items = 0; ///< the manifest's lines
};

/// Checks the package. With copyTo (a path where nothing is yet, in a private folder), an
/// intact package is also copied there, each item from the very bytes that were checked; a
/// package found otherwise leaves no copy.
PackageCheck checkPackage(const std::string& resources, const std::string& copyTo = "");

struct SignResult {
    bool ok = false;
    std::string error;
    std::size_t items = 0;
};

/// Writes the package's Signature.plist for its items as they are now.
SignResult signPackage(const std::string& resources, const SigningKey& key);

} // namespace korvun::signing
