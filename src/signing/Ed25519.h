#pragma once
// Ed25519 keys through OpenSSL's EVP interface: making a key pair, the private key as PEM
// (PKCS #8), signing, and checking a signature against a public key.
#include "signing/PublicKey.h"

#include <memory>
#include <optional>
#include <string>

namespace korvun::signing {

class SigningKey {
  public:
    /// A new key pair from the system's random source; nullopt when OpenSSL cannot make one.
    static std::optional<SigningKey> generate();
    /// The key of an unencrypted PEM private key; nullopt (and *error) for anything else,
    /// another kind of key included.
    static std::optional<SigningKey> fromPem(const std::string& pem, std::string* error);

    ~SigningKey();
    SigningKey(SigningKey&&) noexcept;
    SigningKey& operator=(SigningKey&&) noexcept;

    /// The private key as unencrypted PKCS #8 PEM; empty when OpenSSL cannot write it.
    std::string pem() const;
    PublicKey publicKey() const;
    /// The 64-byte signature of the message; nullopt when OpenSSL refuses.
    std::optional<std::string> sign(const std::string& message) const;

  private:
    struct Key;
    explicit SigningKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};

inline constexpr std::size_t kSignatureSize = 64;

/// Whether the signature is the key's signature of the message.
bool verifySignature(const PublicKey& key, const std::string& message,
                     const std::string& signature);

} // namespace korvun::signing
