// SHA-256 through libcrypto's EVP interface.
#include "service/hub/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace orvane::hub {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

namespace {
// EVP only fails on allocation failure or a broken library; neither can be handled here.
void require(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    require(impl_->ctx != nullptr);
    require(EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) == 1);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    require(EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) == 1);
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length) == 1 && length == digest.size());
    return digest;
}

}  // namespace orvane::hub
