#pragma once
// korvun-cli keygen, sign and verify: making a publisher's key, signing a package with it, and
// checking who signed a package and whether it is intact.
#include <iosfwd>
#include <string>
#include <vector>

namespace korvun::cli {

/// Exit statuses of verify.
inline constexpr int kExitVerifySigned = 0; ///< signed, intact, trusted where --trust asks
inline constexpr int kExitVerifyNotSigned = 1;
inline constexpr int kExitVerifyUntrusted = 2; ///< intact, by a key not trusted
inline constexpr int kExitVerifyAltered = 3;   ///< altered, or a malformed signature file
/// keygen and sign: nothing was written.
inline constexpr int kExitSigningFailed = 2;

bool isSigningCommand(const std::vector<std::string>& args);
/// Runs keygen, sign or verify. args are the arguments after the program name.
int runSigningCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

/// Reads a private key file and signs the package with it, telling out who signed; false with
/// the reason on err. Used by sign and by build --sign.
bool signWithKeyFile(const std::string& resources, const std::string& keyFile, std::ostream& out,
                     std::ostream& err);
/// Why a private key file cannot sign, or empty when it can.
std::string unusableKeyFile(const std::string& keyFile);

std::string keygenHelpText();
std::string signHelpText();
std::string verifyHelpText();

} // namespace korvun::cli
