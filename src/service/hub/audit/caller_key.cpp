#include "caller_key.hpp"

namespace orvane::hub {

std::optional<std::uint64_t> caller_key(const SocketOwner& owner) noexcept {
    if (!owner.asked) return std::nullopt;
    if (owner.sid) {
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        for (const char c : *owner.sid) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3ULL;
        }
        return hash | (std::uint64_t{1} << 63);
    }
    if (owner.pid) return (std::uint64_t{1} << 33) + *owner.pid;
    // The account is the caller, not the socket's uid: an account's subordinate uids are its own.
    if (owner.account) return std::uint64_t{*owner.account};
    if (owner.uid) return (std::uint64_t{1} << 32) + 1;
    return std::uint64_t{1} << 32;
}

}  // namespace orvane::hub
