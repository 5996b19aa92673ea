// SHA-1 through OpenSSL's digest interface.
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "engine/platform/platform.hpp"

namespace tarvel::platform {

struct Sha1::Context {
    EVP_MD_CTX* digest = nullptr;
};

// The destructor doesn't run for an object whose constructor throws, so a failed start frees the
// OpenSSL context here; freeing null does nothing.
Sha1::Sha1() : context_(std::make_unique<Context>()) {
    context_->digest = EVP_MD_CTX_new();
    if (!context_->digest || EVP_DigestInit_ex(context_->digest, EVP_sha1(), nullptr) != 1) {
        EVP_MD_CTX_free(context_->digest);
        throw std::runtime_error("cannot start a SHA-1 digest");
    }
}

Sha1::~Sha1() {
    EVP_MD_CTX_free(context_->digest);
}

void Sha1::update(std::string_view bytes) {
    // An empty view may hold a null pointer, so it never reaches OpenSSL and leaves the digest as
    // it was.
    if (!bytes.empty() && EVP_DigestUpdate(context_->digest, bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("cannot compute a SHA-1 digest");
    }
}

Sha1::Digest Sha1::digest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> bytes{};
    unsigned int length = 0;
    // The final call takes no buffer size, hence room for the largest digest; exactly 20 bytes
    // must come back to fill Digest.
    if (EVP_DigestFinal_ex(context_->digest, bytes.data(), &length) != 1 || length != 20) {
        throw std::runtime_error("cannot compute a SHA-1 digest");
    }
    Digest out{};
    std::copy_n(bytes.begin(), out.size(), out.begin());
    return out;
}

}  // namespace tarvel::platform
