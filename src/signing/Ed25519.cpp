#include "signing/Ed25519.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace korvun::signing {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using ContextPointer = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;
using BioPointer = std::unique_ptr<BIO, BioDeleter>;

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

} // namespace

struct SigningKey::Key {
    KeyPointer pkey;
};

SigningKey::SigningKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

std::optional<SigningKey> SigningKey::generate() {
    KeyPointer pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!pkey)
        return std::nullopt;
    return SigningKey(std::make_unique<Key>(Key{std::move(pkey)}));
}

std::optional<SigningKey> SigningKey::fromPem(const std::string& pem, std::string* error) {
    BioPointer bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    // No passphrase callback: an encrypted key is refused, never prompted for.
    static pem_password_cb* const kNoPassphrase = [](char*, int, int, void*) { return 0; };
    KeyPointer pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, kNoPassphrase, nullptr)
                        : nullptr);
    ERR_clear_error();
    if (!pkey) {
        *error = "not an unencrypted PEM private key";
        return std::nullopt;
    }
    if (EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_ED25519) {
        *error = "not an Ed25519 key";
        return std::nullopt;
    }
    return SigningKey(std::make_unique<Key>(Key{std::move(pkey)}));
}

std::string SigningKey::pem() const {
    BioPointer bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_->pkey.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1)
        return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, std::size_t(length)) : std::string();
}

PublicKey SigningKey::publicKey() const {
    PublicKey key;
    std::size_t length = key.bytes.size();
    if (EVP_PKEY_get_raw_public_key(key_->pkey.get(), key.bytes.data(), &length) != 1 ||
        length != key.bytes.size())
        key.bytes.fill(0);
    return key;
}

std::optional<std::string> SigningKey::sign(const std::string& message) const {
    ContextPointer context(EVP_MD_CTX_new());
    std::string signature(kSignatureSize, '\0');
    std::size_t length = signature.size();
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       bytesOf(message), message.size()) != 1 ||
        length != kSignatureSize)
        return std::nullopt;
    return signature;
}

bool verifySignature(const PublicKey& key, const std::string& message,
                     const std::string& signature) {
    if (signature.size() != kSignatureSize)
        return false;
    KeyPointer pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size()));
    ContextPointer context(EVP_MD_CTX_new());
    const bool valid =
        pkey && context &&
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
        EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(message),
                         message.size()) == 1;
    ERR_clear_error();
    return valid;
}

} // namespace korvun::signing
