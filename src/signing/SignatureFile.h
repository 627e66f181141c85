#pragma once
// Signature.plist at the top of a signed package: Algorithm ("Ed25519"), PublicKey (the
// one-line form), Manifest (data: the manifest's bytes) and Signature (data: the signature of
// those bytes).
#include "signing/PublicKey.h"

#include <string>

namespace korvun::signing {

struct SignatureFile {
    PublicKey key;
    std::string manifest;
    std::string signature;
};

struct SignatureFileRead {
    enum class State { Absent, Malformed, Read };
    State state = State::Absent;
    SignatureFile file;
    std::string error; ///< what is wrong with a malformed one
};

/// The package's Signature.plist. A link, a folder, a list that does not parse, a missing or
/// mistyped key, another algorithm, a key or signature of the wrong form: Malformed.
SignatureFileRead readSignatureFile(const std::string& resources);
/// Writes Signature.plist into the package, atomically.
bool writeSignatureFile(const std::string& resources, const SignatureFile& file);

} // namespace korvun::signing
