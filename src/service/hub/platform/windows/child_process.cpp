// Creating, ending and reading the launched program on Windows.
//
// Handle inheritance must be on for the child to get its standard handles, but then every
// inheritable handle of the service would go along: sockets above all, which the network
// library may create inheritable. A child holding the listener keeps the port open after the
// service ends. So the child is given an explicit handle list (PROC_THREAD_ATTRIBUTE_HANDLE_LIST)
// of exactly its standard handles; the listener code also marks its sockets non-inheritable.
//
// What is launched is the guarded file and nothing else: it is started by its own final path
// with every folder on that path held in place (pinned_path.hpp), created suspended and ended
// unless its image is the guarded file (image_check.hpp), and refused before anything is
// created when it is a batch file or when others may change it or any folder on its path
// (acl_check.hpp). The folders stay held until the program has been reaped. Its argv[0] is
// that final path, and it is launched only when the command line, wide and as converted for a
// narrow main(), splits back into exactly that path and the argument (ansi_command_line.hpp).
// A stop ends the program and everything it started (launch_job.hpp).
#include "service/hub/supervision/child_process.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "service/hub/supervision/command_line.hpp"
#include "service/hub/platform/windows/acl_check.hpp"
#include "service/hub/platform/windows/ansi_command_line.hpp"
#include "service/hub/platform/windows/child_process_impl.hpp"
#include "service/hub/platform/windows/handle.hpp"
#include "service/hub/platform/windows/image_check.hpp"
#include "service/hub/platform/windows/launch_job.hpp"
#include "service/hub/platform/windows/pinned_path.hpp"
#include "service/hub/platform/windows/program_file_impl.hpp"
#include "service/hub/platform/windows/spawn_image.hpp"
#include "service/hub/platform/windows/wide_text.hpp"
#include "service/hub/platform/windows/win_error.hpp"
#include "service/hub/admission/windows_path_rules.hpp"

namespace orvane::hub {

struct StderrReader::Impl {
    windows::Handle read_end;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

long ChildProcess::id() const { return impl_ ? static_cast<long>(impl_->pid) : -1; }

struct EndWatch::Impl {
    windows::Handle process;
};

EndWatch::EndWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EndWatch::~EndWatch() = default;
EndWatch::EndWatch(EndWatch&&) noexcept = default;
EndWatch& EndWatch::operator=(EndWatch&&) noexcept = default;

bool EndWatch::wait() {
    if (!impl_ || !impl_->process) return false;
    return ::WaitForSingleObject(impl_->process.get(), INFINITE) == WAIT_OBJECT_0;
}

EndWatch ChildProcess::end_watch() const {
    auto watch = std::make_unique<EndWatch::Impl>();
    // A handle of its own: the process it names stays that process, whatever happens to ours.
    HANDLE own = nullptr;
    if (impl_ && impl_->process &&
        ::DuplicateHandle(::GetCurrentProcess(), impl_->process.get(), ::GetCurrentProcess(), &own, SYNCHRONIZE, FALSE,
                          0)) {
        watch->process = windows::Handle(own);
    }
    return EndWatch(std::move(watch));
}

std::optional<ProgramEnd> ChildProcess::reap_if_ended() {
    if (!impl_ || !impl_->process || !impl_->thread) return std::nullopt;  // none, or adopted
    if (::WaitForSingleObject(impl_->process.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD exit_code = 0;
    const bool have_code = ::GetExitCodeProcess(impl_->process.get(), &exit_code) != 0;
    impl_->thread.reset();
    impl_->process.reset();
    if (have_code) return ProgramEnd{ProgramEnd::Kind::Exited, static_cast<long long>(exit_code)};
    return ProgramEnd{};
}

ProgramEnd ChildProcess::kill_and_reap() {
    if (!impl_ || !impl_->process) return {};
    // A program that has already ended refuses termination; that is no error, and the wait
    // returns at once. Whatever the program started is in the launch job with it and ends with
    // it (launch_job.hpp); the job holds this one program and its descendants only.
    const bool terminated = ::TerminateProcess(impl_->process.get(), 1) != 0;
    windows::end_job_processes();
    ::WaitForSingleObject(impl_->process.get(), INFINITE);
    DWORD exit_code = 0;
    const bool have_code = ::GetExitCodeProcess(impl_->process.get(), &exit_code) != 0;
    impl_->thread.reset();
    impl_->process.reset();
    impl_->held_folders.clear();
    if (terminated) return {ProgramEnd::Kind::Killed, 1};
    if (have_code) return {ProgramEnd::Kind::Exited, static_cast<long long>(exit_code)};
    return {};
}

StderrReader::StderrReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StderrReader::~StderrReader() = default;
StderrReader::StderrReader(StderrReader&&) noexcept = default;
StderrReader& StderrReader::operator=(StderrReader&&) noexcept = default;

expected<std::size_t, std::error_code> StderrReader::read(std::span<char> buffer) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    for (;;) {
        DWORD got = 0;
        if (::ReadFile(impl_->read_end.get(), buffer.data(), want, &got, nullptr)) {
            // A writer's zero-length write completes a read with nothing; the end of a pipe is
            // only ever reported as a broken pipe, so read again.
            if (got == 0 && want != 0) continue;
            return static_cast<std::size_t>(got);
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return std::size_t{0};
        return unexpected{windows::os_error(error)};
    }
}

namespace {

using windows::os_error;

// An inheritable duplicate of the service's standard handle, or none when the service has
// none (the normal case for a service) or it cannot be duplicated.
HANDLE inheritable_std_handle(DWORD which) {
    const HANDLE own = ::GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

class AttributeList {
public:
    explicit AttributeList(const std::vector<HANDLE>& handles) : handles_(handles) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            error_ = ::GetLastError();
            return;
        }
        initialized_ = true;
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            error_ = ::GetLastError();
        }
    }
    ~AttributeList() {
        if (initialized_) ::DeleteProcThreadAttributeList(get());
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;

    DWORD error() const { return error_; }
    LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

private:
    std::vector<HANDLE> handles_;  // must outlive the list: it points into this storage
    std::vector<unsigned char> storage_;
    bool initialized_ = false;
    DWORD error_ = 0;
};

}  // namespace

namespace windows {

expected<SpawnedChild, std::error_code> spawn_image(const std::wstring& image_path, HANDLE guard,
                                                    const std::string& path_text, const std::string& arg,
                                                    std::vector<Handle> held_folders) {
    auto line = build_command_line(path_text, arg);
    if (!line) {
        return unexpected{os_error(line.error() == CommandLineFault::QuoteInPath ? DWORD{ERROR_INVALID_NAME}
                                                                                 : DWORD{ERROR_INVALID_PARAMETER})};
    }
    auto wide_line = windows::utf8_to_wide(*line);
    if (!wide_line) return unexpected{os_error(wide_line.error())};

    // Neither end is inheritable at creation; the child's end is made so through a duplicate,
    // so no other CreateProcess in the service can pick up the read end.
    HANDLE read_raw = nullptr;
    HANDLE write_raw = nullptr;
    if (!::CreatePipe(&read_raw, &write_raw, nullptr, 0)) return unexpected{os_error(::GetLastError())};
    windows::Handle read_end(read_raw);
    windows::Handle own_write(write_raw);
    HANDLE child_write_raw = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), own_write.get(), ::GetCurrentProcess(), &child_write_raw, 0,
                           TRUE, DUPLICATE_SAME_ACCESS)) {
        return unexpected{os_error(::GetLastError())};
    }
    own_write.reset();
    windows::Handle child_stderr(child_write_raw);
    windows::Handle child_stdin(inheritable_std_handle(STD_INPUT_HANDLE));
    windows::Handle child_stdout(inheritable_std_handle(STD_OUTPUT_HANDLE));

    std::vector<HANDLE> inherited{child_stderr.get()};
    for (HANDLE h : {child_stdin.get(), child_stdout.get()}) {
        if (h) inherited.push_back(h);
    }
    AttributeList attributes(inherited);
    if (attributes.error() != 0) return unexpected{os_error(attributes.error())};

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_stdin.get();
    startup.StartupInfo.hStdOutput = child_stdout.get();
    startup.StartupInfo.hStdError = child_stderr.get();
    startup.lpAttributeList = attributes.get();

    PROCESS_INFORMATION info{};
    // The application name is a full path: no search path, no appended extension. Suspended,
    // so that nothing of the image runs before it has been checked.
    const BOOL created = ::CreateProcessW(image_path.c_str(), wide_line->data(), nullptr, nullptr, TRUE,
                                          CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                                          nullptr, nullptr, &startup.StartupInfo, &info);
    const DWORD create_error = created ? 0 : ::GetLastError();
    // The child has its own copies now; the service must not keep the writing end, or the
    // capture would never see the end of the stream.
    child_stderr.reset();
    child_stdin.reset();
    child_stdout.reset();
    if (!created) return unexpected{os_error(create_error)};

    auto process = std::make_unique<ChildProcess::Impl>();
    process->process = windows::Handle(info.hProcess);
    process->thread = windows::Handle(info.hThread);
    process->pid = info.dwProcessId;
    process->held_folders = std::move(held_folders);
    ChildProcess child(std::move(process));
    auto same = process_runs_file(info.hProcess, guard);
    if (!same || !*same) {
        child.kill_and_reap();
        return unexpected{os_error(same ? DWORD{ERROR_FILE_INVALID} : same.error())};
    }
    // Into the job before anything of it runs, so that a later instance of the service finds
    // it should this one die first (launch_job.hpp). Without the job the launch still goes on.
    windows::enter_launch_job(info.hProcess);
    if (::ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
        const DWORD error = ::GetLastError();
        child.kill_and_reap();
        return unexpected{os_error(error)};
    }
    auto reader = std::make_unique<StderrReader::Impl>();
    reader->read_end = std::move(read_end);
    return SpawnedChild{std::move(child), StderrReader(std::move(reader)), windows::wide_to_utf8(image_path)};
}

}  // namespace windows

expected<SpawnedChild, std::error_code> spawn_child(const ProgramFile& program, const std::string& arg) {
    const ProgramFile::Impl& file = program.impl();
    // The launch goes by the file's own final path, each folder on it held until the process
    // exists, and the process is checked to run the guarded file before it may start.
    auto pinned = windows::pin_final_path(file.guard.get());
    if (!pinned) return unexpected{os_error(pinned.error())};
    // cmd.exe would run a batch file and read its own syntax in the argument: never started.
    if (names_batch_file(file.wide_path) || names_batch_file(pinned->path)) {
        return unexpected{os_error(ERROR_BAD_EXE_FORMAT)};
    }
    // The loader takes DLLs and configuration from the program's folder, and whoever may
    // rename a folder above it may put another folder, with DLLs of their own, in its place:
    // neither the file nor any folder from the drive's root down may be open to changes by
    // others (acl_rule.hpp). Read through the held handles, so what is checked is what runs.
    auto open = windows::changeable_by_others(file.guard.get());
    for (std::size_t i = 0; open && !*open && i < pinned->folders.size(); ++i) {
        const bool root_above = i == 0 && pinned->folders.size() > 1;
        open = windows::changeable_by_others(pinned->folders[i].get(),
                                             root_above ? PathPlace::DriveRoot : PathPlace::ProgramOrFolder);
    }
    if (!open) return unexpected{os_error(open.error())};
    if (*open) return unexpected{os_error(ERROR_ACCESS_DENIED)};
    // argv[0] names the file that runs, not the caller's path: through a junction or link of
    // the caller's the latter names a place the caller may retarget once the program runs, and
    // a program that looks for data or plugins beside argv[0] would then use the caller's files.
    const std::string program_name = windows::wide_to_utf8(program_name_for_command_line(pinned->path));
    // A program with a narrow main() reads the line converted to the ANSI code page, best fit
    // included, which may turn look-alikes into quotes, backslashes or blanks: launched only
    // when that line, and the wide one, split into exactly the path and the argument.
    if (auto differs = windows::check_command_line(program_name, arg, ::GetACP())) return unexpected{*differs};
    return windows::spawn_image(pinned->path, file.guard.get(), program_name, arg, std::move(pinned->folders));
}

// Nothing here: what a stop ends on windows is decided by kill_and_reap alone.
std::size_t end_leftover_processes() { return 0; }

}  // namespace orvane::hub
