// The job object that holds every program the service launches, so that an instance of the
// service started after an earlier one died can find the program that one left running.
//
// The job has a fixed name, so every instance opens the same one. Where the name lives decides
// who else can take it first:
//  - With the service's own SID in its token (the installers set the SID type "unrestricted"),
//    in a private namespace whose boundary holds that SID. Only a process whose token holds the
//    SID can create or open that namespace, so no other user can create the job's name before
//    the service does.
//  - Otherwise (an older registration, the service run by hand, a system without private
//    namespaces such as Wine), in the Global namespace, where any user may create the name
//    first: a job of that name owned by another account, or one the service may not open, is
//    not used.
// Either way the job is created with an access list that admits the service's own account
// only. It sets no limit: processes the program starts are in it too and cannot leave it, so
// ending the job's processes ends the program and everything it started, as a stop or a
// replacing start does (end_job_processes); and in particular not "kill on job close": the
// service may end, its programs keep running, and a later instance adopts them.
//
// A named object disappears with the last handle to it, not with its last process, so each
// program is also given a handle to the job (of query access only) and one to the private
// namespace in its own handle table: the name lives as long as the service or one of its
// programs does.
//
// When no job can be had, the launch goes on without one, and a later call tries again (the
// name may have been freed meanwhile); the first such failure writes one audit record
// (adoption-unavailable), as programs are then neither adopted after a restart nor kept to one.
//
// For the Windows back-end only (child_process.cpp, survivors.cpp).
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

namespace orvane::hub::windows {

class LaunchJob {
public:
    // `global_name`: the name in the Global namespace; `private_name`: the job's name inside
    // the private namespace of `namespace_alias`.
    LaunchJob(std::wstring global_name, std::wstring namespace_alias, std::wstring private_name);
    LaunchJob(const LaunchJob&) = delete;
    LaunchJob& operator=(const LaunchJob&) = delete;

    // The service's handle to the job, created or opened at the first successful call and kept
    // for the life of the object; nullptr when it cannot be had now. Thread-safe.
    HANDLE get();
    // The private namespace the job lives in, or nullptr when it lives in Global.
    HANDLE namespace_handle();

private:
    HANDLE try_create(DWORD& error);

    std::mutex mutex_;
    const std::wstring global_name_;
    const std::wstring namespace_alias_;
    const std::wstring private_name_;
    HANDLE job_ = nullptr;
    HANDLE namespace_ = nullptr;
    bool reported_ = false;
};

// The service's job (the one LaunchJob of the process).
HANDLE launch_job();

// Puts a newly created, still suspended process into the job and leaves it its handles to the
// job and to its namespace. Best effort: a process that cannot be put there runs all the same,
// but a later instance of the service will not find it.
void enter_launch_job(HANDLE process);

// Ends every process in the job: the launched program and whatever it started. Best effort:
// without a job nothing but the program itself can be ended.
void end_job_processes();

}  // namespace orvane::hub::windows
