// The job object that holds every program the service launches, so that an instance of the
// service started after an earlier one died can find the program that one left running.
//
// The job has a fixed name in the Global namespace, so every instance (in any session) opens
// the same one; it is created with an access list that admits the service's own account only,
// and a job of that name owned by any other account is not used. It sets no limit except that
// processes the program starts are not put in it (so it holds the launched programs only), and
// in particular not "kill on job close": the service may end, its programs keep running.
//
// A named object disappears with the last handle to it, not with its last process, so each
// program is also given a handle to the job (of query access only) in its own handle table:
// the name lives as long as the service or one of its programs does.
//
// For the Windows back-end only (child_process.cpp, survivors.cpp).
#pragma once

#include <windows.h>

namespace orvane::hub::windows {

// The service's handle to the job, created or opened at the first call and kept for the
// life of the process; nullptr when it cannot be had (no right to create objects in the
// Global namespace, as for a service run by hand by an ordinary user, or a job of that name
// owned by another account). Thread-safe.
HANDLE launch_job();

// Puts a newly created, still suspended process into the job and leaves it its handle to the
// job. Best effort: a process that cannot be put there runs all the same, but a later
// instance of the service will not find it.
void enter_launch_job(HANDLE process);

}  // namespace orvane::hub::windows
