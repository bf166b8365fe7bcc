#include "service/hub/platform/windows/launch_job.hpp"

#include <aclapi.h>

#include <utility>
#include <vector>

#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/platform/windows/handle.hpp"
#include "service/hub/platform/windows/service_sid.hpp"
#include "service/hub/platform/windows/wide_text.hpp"
#include "service/service_control.hpp"

namespace orvane::hub::windows {

namespace {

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

// The service's own SID when this process's token holds it as an enabled group, else empty.
std::vector<unsigned char> own_service_sid_in_token() {
    auto name = utf8_to_wide(service::SERVICE_NAME);
    if (!name) return {};
    auto sid = service_sid(*name);
    if (!sid) return {};
    BOOL member = FALSE;
    if (!::CheckTokenMembership(nullptr, sid->data(), &member) || !member) return {};
    return std::move(*sid);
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

// A descriptor that admits `sid` alone (GENERIC_ALL) and names it the owner.
class OnlyFor {
public:
    explicit OnlyFor(PSID sid) : acl_(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid)) {
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        ok_ = ::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
              ::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
              ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
              ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
              ::SetSecurityDescriptorOwner(&descriptor_, sid, FALSE);
        attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    }
    OnlyFor(const OnlyFor&) = delete;
    OnlyFor& operator=(const OnlyFor&) = delete;
    bool ok() const { return ok_; }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

// The private namespace whose boundary holds `service`, created or opened; nullptr on failure.
HANDLE open_private_namespace(PSID service, const std::wstring& alias) {
    HANDLE boundary = ::CreateBoundaryDescriptorW(alias.c_str(), 0);
    if (boundary == nullptr) return nullptr;
    HANDLE space = nullptr;
    if (::AddSIDToBoundaryDescriptor(&boundary, service)) {
        OnlyFor only_service(service);
        if (only_service.ok()) space = ::CreatePrivateNamespaceW(only_service.attributes(), boundary, alias.c_str());
        if (space == nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
            space = ::OpenPrivateNamespaceW(boundary, alias.c_str());
        }
    }
    const DWORD error = ::GetLastError();
    ::DeleteBoundaryDescriptor(boundary);
    ::SetLastError(error);
    return space;
}

constexpr wchar_t JOB_NAME[] = L"Global\\OrvaneHelperService.LaunchedProgram";
constexpr wchar_t NAMESPACE_ALIAS[] = L"OrvaneHelperService";
constexpr wchar_t PRIVATE_JOB_NAME[] = L"OrvaneHelperService\\LaunchedProgram";

}  // namespace

LaunchJob::LaunchJob(std::wstring global_name, std::wstring namespace_alias, std::wstring private_name)
    : global_name_(std::move(global_name)),
      namespace_alias_(std::move(namespace_alias)),
      private_name_(std::move(private_name)) {}

HANDLE LaunchJob::get() {
    std::lock_guard lock(mutex_);
    if (job_ != nullptr) return job_;
    // Not kept when it fails: the name may be free at the next launch.
    DWORD error = ERROR_SUCCESS;
    job_ = try_create(error);
    if (job_ == nullptr && !reported_) {
        reported_ = true;
        audit(AuditRecord(AuditEvent::AdoptionUnavailable)
                  .field("reason", error == ERROR_ALREADY_EXISTS ? "job-name-taken" : "no-job")
                  .field("error", static_cast<long long>(error)));
    }
    return job_;
}

HANDLE LaunchJob::namespace_handle() {
    std::lock_guard lock(mutex_);
    return namespace_;
}

HANDLE LaunchJob::try_create(DWORD& error) {
    const auto fail = [&error](DWORD code) -> HANDLE {
        error = code;
        return nullptr;
    };
    std::vector<unsigned char> user_bytes = own_user_sid();
    if (user_bytes.empty()) return fail(::GetLastError());
    const PSID user = user_bytes.data();

    // Only the service's own account may open the job, and owns it. The right is GENERIC_ALL,
    // not JOB_OBJECT_ALL_ACCESS: older headers define that without the newer job rights, and
    // opening the existing job asks for all of them.
    OnlyFor only_user(user);
    if (!only_user.ok()) return fail(::GetLastError());

    std::vector<unsigned char> service = own_service_sid_in_token();
    Handle space;
    if (!service.empty()) {
        space = Handle(open_private_namespace(service.data(), namespace_alias_));
        if (!space) return fail(::GetLastError());
    }
    const std::wstring& name = space ? private_name_ : global_name_;
    Handle job(::CreateJobObjectW(only_user.attributes(), name.c_str()));
    if (!job) return fail(::GetLastError());
    // A job that was there already may have been made by someone else, with their access
    // list: then it is not ours to put programs in nor to end the processes it holds. (In the
    // private namespace only the service itself can have made it.)
    if (::GetLastError() == ERROR_ALREADY_EXISTS && !owned_by(job.get(), user)) return fail(ERROR_ALREADY_EXISTS);

    // No limit at all: the programs' own children stay in the job (no breakaway, silent or
    // asked for), so a stop ends them too; and above all no "kill on job close". Set on a job
    // that was there already too, which an earlier version let children leave.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return fail(::GetLastError());
    }
    // Kept while the service runs, like the names they hold.
    namespace_ = space.release();
    return job.release();
}

namespace {

LaunchJob& service_launch_job() {
    // Never destroyed: its handles are kept while the service runs.
    static LaunchJob* const job = new LaunchJob(JOB_NAME, NAMESPACE_ALIAS, PRIVATE_JOB_NAME);
    return *job;
}

}  // namespace

HANDLE launch_job() { return service_launch_job().get(); }

void enter_launch_job(HANDLE process) {
    LaunchJob& launch = service_launch_job();
    const HANDLE job = launch.get();
    if (!job || !::AssignProcessToJobObject(job, process)) return;
    HANDLE in_child = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), job, process, &in_child, JOB_OBJECT_QUERY, FALSE, 0);
    if (const HANDLE space = launch.namespace_handle()) {
        ::DuplicateHandle(::GetCurrentProcess(), space, process, &in_child, 0, FALSE, DUPLICATE_SAME_ACCESS);
    }
}

void end_job_processes() {
    if (const HANDLE job = service_launch_job().get()) ::TerminateJobObject(job, 1);
}

}  // namespace orvane::hub::windows
