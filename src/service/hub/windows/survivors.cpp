// Finding the programs an earlier instance of the service left running, on Windows: the
// processes in the launch job (launch_job.hpp). Each is opened by its id and then checked to
// be in the job, so an id reused by another process meanwhile is never taken for one.
#include "service/hub/survivors.hpp"

#include <windows.h>

#include <cstddef>
#include <vector>

#include "service/hub/windows/child_process_impl.hpp"
#include "service/hub/windows/launch_job.hpp"

namespace orvane::hub {

namespace {

// Far more than one program and its predecessors left behind: the list is read once, with no
// growing buffer.
constexpr std::size_t MAX_LISTED = 64;

}  // namespace

std::vector<ChildProcess> adopt_survivors() {
    const HANDLE job = windows::launch_job();
    if (!job) return {};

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

    std::vector<ChildProcess> adopted;
    const DWORD own = ::GetCurrentProcessId();
    const std::size_t count = list.head.NumberOfProcessIdsInList < MAX_LISTED ? list.head.NumberOfProcessIdsInList : MAX_LISTED;
    for (std::size_t i = 0; i < count; ++i) {
        const DWORD pid = static_cast<DWORD>(list.head.ProcessIdList[i]);
        if (pid == own) continue;
        HANDLE process =
            ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process) continue;
        BOOL in_job = FALSE;
        if (!::IsProcessInJob(process, job, &in_job) || !in_job) {
            ::CloseHandle(process);
            continue;
        }
        auto impl = std::make_unique<ChildProcess::Impl>();
        impl->process = process;
        impl->pid = pid;
        adopted.emplace_back(std::move(impl));
    }
    return adopted;
}

}  // namespace orvane::hub
