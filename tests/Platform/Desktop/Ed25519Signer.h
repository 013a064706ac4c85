/*
 * Makes a key pair on construction and hands out its public half and its signatures as base64
 * text, the forms a signature check takes. OpenSSL's raw bytes go through one encoding helper,
 * which tests also call directly to make well-formed base64 of the wrong length.
 */
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace platform::testing {

// A fresh Ed25519 key pair that signs test feeds; keys and signatures in base64, as the update settings and
// signature files hold them.
class Ed25519Signer {
public:
    Ed25519Signer() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &key_);
        EVP_PKEY_CTX_free(context);
    }
    ~Ed25519Signer() { EVP_PKEY_free(key_); }
    Ed25519Signer(const Ed25519Signer&) = delete;
    Ed25519Signer& operator=(const Ed25519Signer&) = delete;

    std::string publicKey() const {
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_, raw, &length);
        return base64(raw, length);
    }

    std::string sign(std::string_view message) const {
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // No digest is named because Ed25519 does its own hashing; OpenSSL signs with it in one
        // call over the whole message.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        EVP_MD_CTX_free(context);
        return base64(signature, length);
    }

    static std::string base64(const unsigned char* bytes, size_t length) {
        // Four characters for each started group of three bytes: a 32-byte key takes 44, a 64-byte
        // signature 88. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
        // terminator.
        std::string out(4 * ((length + 2) / 3), '\0');
        int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, int(length));
        out.resize(size_t(written));
        return out;
    }
    static std::string base64(std::string_view bytes) {
        return base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }

private:
    EVP_PKEY* key_ = nullptr;
};

} // namespace platform::testing
