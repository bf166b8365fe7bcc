// Finding the programs an earlier instance of the service left running, on Windows: the
// processes in the launch job (launch_job.hpp). The job lists process ids, and an id may be
// reused by another process between the listing and the opening; so each listed process is
// opened, and only those whose id the job still lists afterwards are kept: once opened, an id
// cannot pass to another process, and nothing else enters the job while this runs (this
// instance has launched nothing yet). IsProcessInJob would say the same directly, but Wine
// answers it "no" for every process.
#include "service/hub/supervision/survivors.hpp"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "service/hub/platform/windows/child_process_impl.hpp"
#include "service/hub/platform/windows/launch_job.hpp"

namespace orvane::hub {

namespace {

// Far more than one program and its predecessors left behind: a listing reads at most this
// many ids, into a fixed buffer.
constexpr std::size_t MAX_LISTED = 64;

// The ids of the processes in the job, at most MAX_LISTED of them.
std::vector<DWORD> listed_ids(HANDLE job) {
    struct List {
        JOBOBJECT_BASIC_PROCESS_ID_LIST head;
        ULONG_PTR more[MAX_LISTED - 1];
    } list{};
    list.head.NumberOfAssignedProcesses = MAX_LISTED;
    // A longer list fails with ERROR_MORE_DATA but fills in what fits.
    if (!::QueryInformationJobObject(job, JobObjectBasicProcessIdList, &list, sizeof list, nullptr) &&
        ::GetLastError() != ERROR_MORE_DATA) {
        return {};
    }
    const std::size_t count = std::min<std::size_t>(list.head.NumberOfProcessIdsInList, MAX_LISTED);
    const ULONG_PTR* ids = list.head.ProcessIdList;
    std::vector<DWORD> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<DWORD>(ids[i]));
    return out;
}

}  // namespace

std::vector<ChildProcess> adopt_survivors(const SurvivorEvents& events) {
    const HANDLE job = windows::launch_job();
    if (!job) return {};

    const DWORD own = ::GetCurrentProcessId();
    std::vector<std::unique_ptr<ChildProcess::Impl>> opened;
    for (DWORD pid : listed_ids(job)) {
        if (pid == own) continue;
        HANDLE process =
            ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process) continue;
        auto impl = std::make_unique<ChildProcess::Impl>();
        impl->process = windows::Handle(process);
        impl->pid = pid;
        opened.push_back(std::move(impl));
    }

    const std::vector<DWORD> still = listed_ids(job);
    std::vector<ChildProcess> adopted;
    for (auto& impl : opened) {
        if (std::find(still.begin(), still.end(), impl->pid) == still.end()) continue;
        if (events.adopted) events.adopted(static_cast<long>(impl->pid), "job-member");
        adopted.emplace_back(std::move(impl));
    }
    return adopted;
}

}  // namespace orvane::hub
