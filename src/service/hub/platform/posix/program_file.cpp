// Opening, hashing and pinning a program file on posix.
//
// The path is first opened with O_PATH, which touches neither the file's content nor a device's
// driver; only a regular file of exactly the allowed size is then opened for reading (through
// /proc/self/fd, which reopens that very inode, so nothing can be swapped in at the path between
// the check and the read) and hashed.
//
// The file is executed later through the very descriptor it was hashed through, so renaming
// another file over the path between the check and the launch changes nothing. That alone
// does not stop someone who may write the file itself from changing its bytes in between, nor a
// file system that answers each opening with other bytes (the exec opens the file again): when
// anyone besides root and the service's own user could write the file, or the file system is
// not on the list of local ones below, the launch runs a sealed memory copy whose own bytes are
// hashed again. The copy is made only at launch, once the digest has matched, and holds exactly
// the allowed size.
#include "service/hub/admission/program_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "service/hub/admission/digest_text.hpp"
#include "service/hub/platform/posix/program_file_impl.hpp"
#include "service/hub/admission/sha256.hpp"
#include "service/hub/platform/posix/unique_fd.hpp"

namespace orvane::hub {

ProgramFile::ProgramFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProgramFile::~ProgramFile() = default;
ProgramFile::ProgramFile(ProgramFile&&) noexcept = default;
ProgramFile& ProgramFile::operator=(ProgramFile&&) noexcept = default;
const std::string& ProgramFile::path() const { return impl_->path; }
const std::string& ProgramFile::digest_hex() const { return impl_->digest_hex; }

using posix::UniqueFd;

namespace {

constexpr std::size_t READ_BUFFER_SIZE = 4096;

std::error_code last_error() { return {errno, std::generic_category()}; }

bool writable_by_others(const struct stat& st) {
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
    return st.st_uid != 0 && st.st_uid != ::geteuid();
}

// File systems whose content is this machine's own: the kernel reads it from a local disk or
// keeps it in memory, every opening of a file sees the same inode's bytes, and ownership and
// mode are enforced here. Anything else (FUSE, NFS, CIFS, 9p, overlayfs, unknown) could serve
// the exec's own opening other bytes than the hashed ones; overlayfs is left out because its
// layers may themselves be any of those.
bool local_file_system(const struct statfs& fs) {
    constexpr unsigned long EXT2_3_4 = 0xEF53;
    constexpr unsigned long XFS = 0x58465342;
    constexpr unsigned long BTRFS = 0x9123683E;
    constexpr unsigned long F2FS = 0xF2F52010;
    constexpr unsigned long TMPFS = 0x01021994;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT2_3_4:
        case XFS:
        case BTRFS:
        case F2FS:
        case TMPFS: return true;
        default: return false;
    }
}

std::error_code write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

struct Hashed {
    std::string digest_hex;
    bool starts_with_hash_bang = false;
};

// Reads exactly `size` bytes of `fd` from its start in reads of at most 4096 bytes, hashing
// them and, when `copy_fd` is open, writing them there too. A file that ends before `size`
// or goes on after it gives ETXTBSY: it is not the file whose size was checked. No SHA-256
// implementation gives sha256_available()'s error.
expected<Hashed, std::error_code> hash_from_start(int fd, std::uint64_t size, int copy_fd) {
    // Without libcrypto nothing can be checked, so nothing can be launched: the file is
    // refused like one that cannot be read.
    if (auto error = sha256_available()) return unexpected{error};
    Sha256 sha;
    Hashed result;
    std::array<std::uint8_t, READ_BUFFER_SIZE> buffer;
    std::uint64_t offset = 0;
    for (;;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
        // At the end, one more byte is asked for: there must be none.
        const ssize_t n = ::pread(fd, buffer.data(), want == 0 ? 1 : want, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected{last_error()};
        }
        if (want == 0 && n == 0) break;
        if (want == 0 || n == 0) return unexpected{std::error_code(ETXTBSY, std::generic_category())};
        const auto bytes = std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n));
        if (offset == 0) result.starts_with_hash_bang = n >= 2 && bytes[0] == '#' && bytes[1] == '!';
        offset += static_cast<std::uint64_t>(n);
        sha.update(bytes);
        if (copy_fd >= 0) {
            if (auto error = write_all(copy_fd, bytes.data(), bytes.size())) return unexpected{error};
        }
    }
    result.digest_hex = hex_text(sha.finish());
    return result;
}

// The memory file's name is what /proc/<pid>/exe and process lists show for the launched
// program: the program file's own name, so that it stays recognisable.
std::string memory_file_name(const std::string& path) {
    // The kernel takes at most 249 bytes and adds "memfd:" in front.
    constexpr std::size_t NAME_MAX_BYTES = 249;
    std::string_view name(path);
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.empty()) name = "program";
    return std::string(name.substr(0, NAME_MAX_BYTES));
}

UniqueFd create_memory_file(const std::string& name) {
#ifndef MFD_EXEC
    constexpr unsigned MFD_EXEC = 0x0010U;
#endif
    // Kernels that can refuse execution of memory files by default need MFD_EXEC; older ones
    // do not know the flag and reject it.
    int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (fd < 0 && errno == EINVAL) fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    return UniqueFd(fd);
}

// Opens for reading the very file `path_fd` (an O_PATH descriptor) stands for. Linux has no
// call that turns an O_PATH descriptor into a readable one; opening its /proc/self/fd entry
// does exactly that, following the descriptor and not the path, so nothing renamed over the
// path in between can be opened instead. Opening the path a second time and comparing inodes
// would open the swapped-in file first, a device among them. Without /proc mounted nothing can
// be opened, which fails closed.
//
// The open does not wait: a caller holding a write lease on its own file would otherwise hold
// this worker for the kernel's lease-break time (45 s by default) with every start behind it.
// Whatever would block the open (a lease, EWOULDBLOCK) is refused like an unreadable file. On
// a regular file O_NONBLOCK changes nothing else, except that a read which would block fails
// too, and is refused the same way.
expected<UniqueFd, std::error_code> reopen_for_reading(int path_fd) {
    const std::string proc_path = "/proc/self/fd/" + std::to_string(path_fd);
    int fd;
    do {
        fd = ::open(proc_path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return unexpected{last_error()};
    return UniqueFd(fd);
}

}  // namespace

expected<ProgramFile, std::error_code> open_program_file(const std::string& path, std::uint64_t required_size) {
    // The C call would stop at the NUL and open a different, shorter path.
    if (path.find('\0') != std::string::npos) return unexpected{std::make_error_code(std::errc::invalid_argument)};

    int raw;
    do {
        raw = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return unexpected{last_error()};
    UniqueFd located(raw);

    struct stat st {};
    if (::fstat(located.get(), &st) != 0) return unexpected{last_error()};
    // Only a regular file has an end to read to, and only a regular file can be executed.
    if (S_ISDIR(st.st_mode)) return unexpected{std::make_error_code(std::errc::is_a_directory)};
    if (!S_ISREG(st.st_mode)) return unexpected{std::make_error_code(std::errc::permission_denied)};
    // A file of any other size cannot be the allowed program: it is not read at all.
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) != required_size)
        return unexpected{std::error_code(ENOEXEC, std::generic_category())};

    auto reopened = reopen_for_reading(located.get());
    if (!reopened) return unexpected{reopened.error()};
    UniqueFd file = std::move(*reopened);

    struct statfs fs {};
    if (::fstatfs(file.get(), &fs) != 0) return unexpected{last_error()};

    auto hashed = hash_from_start(file.get(), required_size, -1);
    if (!hashed) return unexpected{hashed.error()};

    auto impl = std::make_unique<ProgramFile::Impl>();
    impl->path = path;
    impl->digest_hex = std::move(hashed->digest_hex);
    impl->size = required_size;
    impl->is_script = hashed->starts_with_hash_bang;
    impl->run_from_copy = writable_by_others(st) || !local_file_system(fs);
    impl->fd = std::move(file);
    return ProgramFile(std::move(impl));
}

expected<UniqueFd, std::error_code> executable_descriptor(const ProgramFile::Impl& program) {
    if (!program.run_from_copy) {
        UniqueFd fd(::fcntl(program.fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!fd) return unexpected{last_error()};
        return fd;
    }
    UniqueFd copy = create_memory_file(memory_file_name(program.path));
    if (!copy) return unexpected{last_error()};
    if (auto copied = hash_from_start(program.fd.get(), program.size, copy.get()); !copied)
        return unexpected{copied.error()};
    if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        return unexpected{last_error()};
    // The digest of what the copy now holds, read back from the sealed copy itself.
    auto sealed = hash_from_start(copy.get(), program.size, -1);
    if (!sealed) return unexpected{sealed.error()};
    if (sealed->digest_hex != program.digest_hex) return unexpected{std::error_code(ETXTBSY, std::generic_category())};
    return copy;
}

}  // namespace orvane::hub
