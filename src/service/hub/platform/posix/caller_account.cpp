#include "caller_account.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "service/hub/platform/posix/unique_fd.hpp"

namespace orvane::hub {

namespace {

// A buffer for getpw*_r: grown while the database answers ERANGE, up to a bound.
template <class Lookup>
bool account_exists(Lookup lookup, std::uint32_t* uid_out) {
    std::vector<char> buffer(1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || found == nullptr) return false;
        if (uid_out) *uid_out = found->pw_uid;
        return true;
    }
}

bool uid_has_account(std::uint32_t uid) {
    return account_exists([&](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwuid_r(uid, e, b, n, r); },
                          nullptr);
}

std::optional<std::uint32_t> uid_of_name(const std::string& name) {
    std::uint32_t uid = 0;
    if (!account_exists([&](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwnam_r(name.c_str(), e, b, n, r); },
                        &uid))
        return std::nullopt;
    return uid;
}

// At most `limit` bytes of the file (one more, so that the parser sees it was longer).
std::string read_bounded(int fd, std::size_t limit) {
    std::string text;
    char chunk[16384];
    while (text.size() <= limit) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    if (text.size() > limit + 1) text.resize(limit + 1);
    return text;
}

}  // namespace

AccountMap::AccountMap(std::string subuid_path, SubordinateRangeLimits limits)
    : path_(std::move(subuid_path)), limits_(limits) {}

void AccountMap::refresh() {
    struct stat st {};
    Stamp now;
    if (::stat(path_.c_str(), &st) == 0) {
        now = Stamp{true,
                    static_cast<unsigned long long>(st.st_dev),
                    static_cast<unsigned long long>(st.st_ino),
                    static_cast<unsigned long long>(st.st_size),
                    st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                    st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
    }
    // A file changed twice within the file system's clock tick keeps its times and, rewritten
    // in place with the same length, its whole stamp: one changed less than two seconds before
    // it was read is read again until it has been read after that.
    if (loaded_ && now == stamp_ && settled_) return;
    timespec read_at{};
    ::clock_gettime(CLOCK_REALTIME, &read_at);
    settled_ = read_at.tv_sec * 1000000000LL + read_at.tv_nsec - std::max(now.mtime_ns, now.ctime_ns) > 2000000000LL;
    std::vector<OwnedRange> ranges;
    if (now.present) {
        if (const posix::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)); fd) {
            const std::string text = read_bounded(fd.get(), limits_.max_bytes);
            for (const SubordinateRange& range : parse_subordinate_ranges(text, limits_).ranges) {
                const std::optional<std::uint32_t> owner = range.owner_id ? range.owner_id : uid_of_name(range.owner_name);
                if (owner) ranges.push_back(OwnedRange{range.first, range.count, *owner});
            }
        }
    }
    ranges_ = std::move(ranges);
    stamp_ = now;
    loaded_ = true;
}

std::optional<std::uint32_t> AccountMap::account_of(std::uint32_t uid) {
    if (uid_has_account(uid)) return uid;
    try {
        std::lock_guard lock(mutex_);
        refresh();
        for (const OwnedRange& range : ranges_)
            if (uid >= range.first && uid - range.first < range.count) return range.owner;
    } catch (...) {
        // Out of memory while reading: the uid counts as no account's.
    }
    return std::nullopt;
}

AccountMap& system_accounts() {
    static AccountMap map("/etc/subuid");
    return map;
}

}  // namespace orvane::hub
