// SHA-256 through the system's CNG provider; no OpenSSL in the Windows build.
#include "service/hub/admission/sha256.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <utility>

namespace orvane::hub {
namespace {

// The provider is opened once and kept for the life of the process: opening it is by far
// the most expensive step, and a hash object may share it across threads.
BCRYPT_ALG_HANDLE sha256_provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            std::abort();
        }
        return handle;
    }();
    return provider;
}

void check(NTSTATUS status) {
    // Only exhausted memory or a broken system library fails here.
    if (!BCRYPT_SUCCESS(status)) std::abort();
}

}  // namespace

// CNG is part of the system: there is nothing to load that could be missing.
std::error_code sha256_available() { return {}; }

struct Sha256::Impl {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Impl() {
        if (hash) ::BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    // With a null buffer the provider allocates and owns the hash object's memory.
    check(::BCryptCreateHash(sha256_provider(), &impl_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    // BCryptHashData takes a ULONG length: feed huge spans in pieces.
    constexpr std::size_t max_piece = 1u << 30;
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), max_piece);
        check(::BCryptHashData(impl_->hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(n), 0));
        bytes = bytes.subspan(n);
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    check(::BCryptFinishHash(impl_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    return digest;
}

}  // namespace orvane::hub
