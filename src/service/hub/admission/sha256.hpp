// Incremental SHA-256 (FIPS 180-4), fed in pieces of any size.
//
// Each platform supplies the implementation (posix: libcrypto EVP, the library opened on first
// use; windows: BCrypt). The interface holds no platform type: the digest state lives behind an
// opaque pointer.
//
// Call sha256_available() before making a Sha256: it is where a missing library is reported,
// as an error value. Once it has succeeded, a failure of the underlying library can only mean
// exhausted memory or a broken library, so, like every allocation failure in this service, it
// ends the process instead of being returned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>

namespace orvane::hub {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Whether digests can be made: loads the implementation on the first call (thread-safe) and
// gives the same answer ever after. posix: ELIBACC when the distribution's libcrypto cannot be
// opened, ELIBBAD when it lacks a function used here. windows: always available.
std::error_code sha256_available();

class Sha256 {
public:
    // Only after sha256_available() succeeded; otherwise the process ends.
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Feeds the next bytes of the message; an empty span is allowed and changes nothing.
    void update(std::span<const std::uint8_t> bytes);

    // Ends the message and returns its 32-byte digest. The object is then spent: call
    // neither update nor finish on it again.
    Sha256Digest finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::hub
