#include "service/hub/windows/launch_job.hpp"

#include <aclapi.h>

#include <vector>

#include "service/hub/windows/handle.hpp"

namespace orvane::hub::windows {

namespace {

constexpr wchar_t JOB_NAME[] = L"Global\\OrvaneHelperService.LaunchedProgram";

// The token user of this process (the service's account), as a SID copy.
std::vector<unsigned char> own_user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<unsigned char> copy(::GetLengthSid(sid));
    if (!::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
    return copy;
}

bool owned_by(HANDLE job, PSID sid) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(job, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool same = owner != nullptr && ::EqualSid(owner, sid);
    ::LocalFree(descriptor);
    return same;
}

HANDLE create_or_open_job() {
    std::vector<unsigned char> sid_bytes = own_user_sid();
    if (sid_bytes.empty()) return nullptr;
    const PSID sid = sid_bytes.data();

    // Only the service's own account may open the job, and owns it. The right is GENERIC_ALL,
    // not JOB_OBJECT_ALL_ACCESS: older headers define that without the newer job rights, and
    // opening the existing job asks for all of them.
    std::vector<unsigned char> acl_bytes(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(acl_bytes.data());
    SECURITY_DESCRIPTOR descriptor{};
    if (!::InitializeAcl(acl, static_cast<DWORD>(acl_bytes.size()), ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
        !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorOwner(&descriptor, sid, FALSE)) {
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    Handle job(::CreateJobObjectW(&attributes, JOB_NAME));
    if (!job) return nullptr;
    // A job that was there already may have been made by someone else, with their access
    // list: then it is not ours to put programs in nor to end the processes it holds.
    if (::GetLastError() == ERROR_ALREADY_EXISTS && !owned_by(job.get(), sid)) return nullptr;

    // The programs' own children stay out of the job; no other limit, and above all no
    // "kill on job close".
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return nullptr;
    return job.release();
}

}  // namespace

HANDLE launch_job() {
    // Never closed: kept while the service runs, like the name it holds.
    static const HANDLE job = create_or_open_job();
    return job;
}

void enter_launch_job(HANDLE process) {
    const HANDLE job = launch_job();
    if (!job || !::AssignProcessToJobObject(job, process)) return;
    HANDLE in_child = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), job, process, &in_child, JOB_OBJECT_QUERY, FALSE, 0);
}

}  // namespace orvane::hub::windows
