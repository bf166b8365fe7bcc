// SHA-256 through libcrypto's EVP interface, the library opened on first use (libcrypto_evp.hpp).
#include "service/hub/admission/sha256.hpp"

#include <cstdlib>

#include "service/hub/platform/posix/libcrypto_evp.hpp"

namespace orvane::hub {

namespace {
// EVP only fails on allocation failure or a broken library; neither can be handled here.
void require(bool ok) {
    if (!ok) std::abort();
}

const posix::EvpFunctions& evp() {
    const auto& loaded = posix::evp_functions();
    require(loaded.has_value());  // sha256_available() said no, and a Sha256 was made anyway
    return *loaded;
}
}  // namespace

std::error_code sha256_available() {
    const auto& loaded = posix::evp_functions();
    return loaded ? std::error_code() : loaded.error();
}

struct Sha256::Impl {
    const posix::EvpFunctions& evp;
    EVP_MD_CTX* ctx = nullptr;
    explicit Impl(const posix::EvpFunctions& functions) : evp(functions) {}
    ~Impl() { evp.md_ctx_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>(evp())) {
    impl_->ctx = impl_->evp.md_ctx_new();
    require(impl_->ctx != nullptr);
    require(impl_->evp.digest_init_ex(impl_->ctx, impl_->evp.sha256(), nullptr) == 1);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    require(impl_->evp.digest_update(impl_->ctx, bytes.data(), bytes.size()) == 1);
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    require(impl_->evp.digest_final_ex(impl_->ctx, digest.data(), &length) == 1 && length == digest.size());
    return digest;
}

}  // namespace orvane::hub
