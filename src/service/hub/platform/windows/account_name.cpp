#include "service/hub/platform/windows/account_name.hpp"

#include <sddl.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace orvane::hub::windows {

namespace {

std::optional<std::wstring> sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return std::nullopt;
    std::wstring out(text);
    ::LocalFree(text);
    return out;
}

// What the lookup thread and the waiting request share; whichever ends last frees it.
struct Pending {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    std::optional<std::wstring> name;
};

// Lookups started and not yet finished, abandoned ones among them.
std::atomic<int> outstanding{0};

}  // namespace

std::optional<std::wstring> lookup_account_sid(const std::vector<unsigned char>& sid_bytes) {
    auto* sid = const_cast<unsigned char*>(sid_bytes.data());
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256, domain_size = 256;
    SID_NAME_USE use{};
    if (!::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) return std::nullopt;
    std::wstring user(domain, domain_size);
    if (!user.empty()) user += L'\\';
    user.append(name, name_size);
    return user;
}

std::optional<std::wstring> account_name_within(PSID sid, std::chrono::steady_clock::time_point deadline,
                                                const AccountLookup& lookup) {
    if (sid == nullptr || !::IsValidSid(sid)) return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    std::vector<unsigned char> copy(bytes, bytes + ::GetLengthSid(sid));

    // One at a time: a lookup still out (abandoned or another request's) means the next would
    // most likely wait on the same controller.
    int expected = 0;
    if (!outstanding.compare_exchange_strong(expected, 1)) return sid_text(sid);
    auto pending = std::make_shared<Pending>();
    try {
        std::thread([pending, copy = std::move(copy), lookup] {
            std::optional<std::wstring> name;
            try {
                name = lookup(copy);
            } catch (...) {
            }
            {
                std::lock_guard lock(pending->mutex);
                pending->name = std::move(name);
                pending->done = true;
            }
            pending->done_signal.notify_all();
            outstanding.fetch_sub(1);
        }).detach();
    } catch (...) {
        outstanding.fetch_sub(1);
        return sid_text(sid);
    }
    std::unique_lock lock(pending->mutex);
    if (pending->done_signal.wait_until(lock, deadline, [&] { return pending->done; }) && pending->name) {
        return pending->name;
    }
    return sid_text(sid);
}

}  // namespace orvane::hub::windows
