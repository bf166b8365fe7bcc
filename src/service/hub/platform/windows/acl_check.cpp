/*
 * Decides whether an open file or folder can be changed by accounts outside a fixed trusted set.
 * The set is built once per process, on first use, and both public functions compare SIDs against
 * that one copy. For an object, the owner and the DACL are read through the caller's handle and
 * reduced to a plain summary, entry by entry in DACL order. The verdict on that summary comes from
 * the rule in the outer namespace, so this code only gathers facts.
 */
#include "service/hub/platform/windows/acl_check.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "service/hub/platform/windows/service_sid.hpp"
#include "service/hub/platform/windows/wide_text.hpp"
#include "service/service_control.hpp"

namespace orvane::hub::windows {
namespace {

// NT SERVICE\TrustedInstaller.
constexpr wchar_t TRUSTED_INSTALLER_SID[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// ConvertStringSidToSidW and GetSecurityInfo both return memory that LocalFree must release, so
// SIDs and descriptors can share one owner type.
struct LocalFreeDeleter {
    void operator()(void* p) const { ::LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalFreeDeleter>;

// The SIDs that may change the program and the folders on its path.
class TrustedSids {
public:
    // A SID that cannot be obtained is simply left out. The set then gets smaller, and an object
    // written by that account counts as changeable by others rather than the reverse.
    TrustedSids() {
        add_well_known(WinLocalSystemSid);
        add_well_known(WinBuiltinAdministratorsSid);
        PSID installer = nullptr;
        if (::ConvertStringSidToSidW(TRUSTED_INSTALLER_SID, &installer)) owned_.emplace_back(installer);
        if (auto name = utf8_to_wide(service::SERVICE_NAME)) {
            if (auto own = service_sid(*name)) service_ = std::move(*own);
        }
        // The account this process runs as, unless it is shared with other services. (As the
        // virtual account, it is the service's SID again; as LocalSystem, SYSTEM again.)
        HANDLE token = nullptr;
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            // The first call only asks for the size and is expected to fail; if size stays 0, the
            // second call is skipped and user_ ends up empty.
            DWORD size = 0;
            ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
            user_.resize(size);
            if (size == 0 || !::GetTokenInformation(token, TokenUser, user_.data(), size, &size)) user_.clear();
            ::CloseHandle(token);
        }
        if (!user_.empty()) {
            const PSID user = reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid;
            if (::IsWellKnownSid(user, WinLocalServiceSid) || ::IsWellKnownSid(user, WinNetworkServiceSid)) user_.clear();
        }
    }

    // Validity is tested first because EqualSid is undefined for malformed SIDs.
    bool contains(PSID sid) const {
        if (sid == nullptr || !::IsValidSid(sid)) return false;
        for (const auto& trusted : owned_) {
            if (::EqualSid(sid, trusted.get())) return true;
        }
        if (!service_.empty() && ::EqualSid(sid, const_cast<unsigned char*>(service_.data()))) return true;
        if (!user_.empty() && ::EqualSid(sid, reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid)) return true;
        return false;
    }

private:
    void add_well_known(WELL_KNOWN_SID_TYPE type) {
        DWORD size = SECURITY_MAX_SID_SIZE;
        LocalPtr sid(::LocalAlloc(LMEM_FIXED, size));
        if (sid && ::CreateWellKnownSid(type, nullptr, sid.get(), &size)) owned_.push_back(std::move(sid));
    }

    std::vector<LocalPtr> owned_;
    std::vector<unsigned char> service_;
    // The TOKEN_USER at the start holds a pointer to a SID further on in this same buffer, so the
    // bytes must stay where they were read.
    std::vector<unsigned char> user_;  // empty when not trusted
};

// Initialisation of the static is thread-safe, and later calls only read it.
const TrustedSids& trusted_sids() {
    static const TrustedSids trusted;
    return trusted;
}

bool is_allowing_type(BYTE type) {
    switch (type) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
            return true;
        // Deny and audit entries land here: they grant nothing.
        default:
            return false;
    }
}

}  // namespace

bool trusted_writer(PSID sid) { return trusted_sids().contains(sid); }

expected<bool, DWORD> changeable_by_others(HANDLE object, PathPlace place) {
    const TrustedSids& trusted = trusted_sids();

    // Owner and dacl point into descriptor, so keep must live until the last use of both.
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                          &owner, nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return unexpected{error};
    LocalPtr keep(descriptor);

    std::vector<AceSummary> aces;
    // A null DACL grants everyone full access, while one with zero entries grants nobody any. Both
    // leave aces empty; has_dacl tells them apart.
    if (dacl != nullptr) {
        aces.reserve(dacl->AceCount);
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* raw = nullptr;
            if (!::GetAce(dacl, i, &raw)) return unexpected{::GetLastError()};
            const auto* header = static_cast<const ACE_HEADER*>(raw);
            AceSummary ace;
            ace.allows = is_allowing_type(header->AceType);
            // Such an entry applies to children only, not to this object.
            ace.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
            // Every allowing type starts with the mask; only the plain and callback types
            // put the SID right after it. The others count as granted to someone else.
            ace.mask = static_cast<const ACCESS_ALLOWED_ACE*>(raw)->Mask;
            if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
                ace.trusted = trusted.contains(&static_cast<ACCESS_ALLOWED_ACE*>(raw)->SidStart);
            }
            aces.push_back(ace);
        }
    }
    SecuritySummary summary;
    summary.owner_trusted = trusted.contains(owner);
    summary.has_dacl = dacl != nullptr;
    summary.aces = aces;
    return orvane::hub::changeable_by_others(summary, place);
}

}  // namespace orvane::hub::windows
