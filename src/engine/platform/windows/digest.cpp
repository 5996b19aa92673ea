// SHA-1 through the Windows cryptography API (BCrypt), so the Windows build needs no OpenSSL.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "engine/platform/platform.hpp"

namespace tarvel::platform {

// Two raw handles that free nothing by themselves: the constructor and destructor of Sha1 must
// close them.
struct Sha1::Context {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

void check(NTSTATUS status, const char* what) {
    if (!BCRYPT_SUCCESS(status)) throw std::runtime_error(what);
}

}  // namespace

Sha1::Sha1() : context_(std::make_unique<Context>()) {
    check(BCryptOpenAlgorithmProvider(&context_->algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0),
          "cannot start a SHA-1 digest");
    const NTSTATUS made =
        BCryptCreateHash(context_->algorithm, &context_->hash, nullptr, 0, nullptr, 0, 0);
    // A constructor that throws never reaches its destructor, so the provider opened above has to
    // be closed here.
    if (!BCRYPT_SUCCESS(made)) {
        BCryptCloseAlgorithmProvider(context_->algorithm, 0);
        throw std::runtime_error("cannot start a SHA-1 digest");
    }
}

Sha1::~Sha1() {
    // The hash was made from the provider, so it goes first.
    BCryptDestroyHash(context_->hash);
    BCryptCloseAlgorithmProvider(context_->algorithm, 0);
}

void Sha1::update(std::string_view bytes) {
    // BCryptHashData takes at most 4 GiB at a time.
    constexpr std::size_t kLargestPiece = 1u << 30;
    // Feeds the hash in pieces of at most 1 GiB: 2.5 GiB takes three calls, and empty input takes
    // none.
    while (!bytes.empty()) {
        const std::size_t size = std::min(bytes.size(), kLargestPiece);
        // The call's parameter is not const, but it only reads the bytes.
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        check(BCryptHashData(context_->hash, data, static_cast<ULONG>(size), 0),
              "cannot compute a SHA-1 digest");
        bytes.remove_prefix(size);
    }
}

// Finishing uses up the hash: after this call neither update nor digest may be called on the same
// object.
Sha1::Digest Sha1::digest() {
    Digest out{};
    check(BCryptFinishHash(context_->hash, out.data(), static_cast<ULONG>(out.size()), 0),
          "cannot compute a SHA-1 digest");
    return out;
}

}  // namespace tarvel::platform
