// Opening, hashing and pinning a program file on posix.
//
// The file is executed later through the very descriptor it was hashed through, so renaming
// another file over the path between the check and the launch changes nothing. That alone
// does not stop someone who may write the file itself from changing its bytes in between; when
// anyone besides root and the service's own user could do that, the launch runs a sealed
// memory copy whose digest is checked again. The copy is made only at launch, once the digest
// has matched, so a request naming some huge writable file cannot make the service hold it in
// memory.
#include "service/hub/program_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "service/hub/digest_text.hpp"
#include "service/hub/posix/program_file_impl.hpp"
#include "service/hub/sha256.hpp"

namespace orvane::hub {

ProgramFile::ProgramFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProgramFile::~ProgramFile() = default;
ProgramFile::ProgramFile(ProgramFile&&) noexcept = default;
ProgramFile& ProgramFile::operator=(ProgramFile&&) noexcept = default;
const std::string& ProgramFile::path() const { return impl_->path; }
const std::string& ProgramFile::digest_hex() const { return impl_->digest_hex; }

namespace {

constexpr std::size_t READ_BUFFER_SIZE = 4096;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes a descriptor on every way out of this file's functions.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

bool writable_by_others(const struct stat& st) {
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
    return st.st_uid != 0 && st.st_uid != ::geteuid();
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

// Reads `fd` from its start to its end in 4096-byte reads, hashing the bytes and, when
// `copy_fd` is open, writing them there too. Returns the digest text.
expected<std::string, std::error_code> hash_from_start(int fd, int copy_fd) {
    Sha256 sha;
    std::array<std::uint8_t, READ_BUFFER_SIZE> buffer;
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) break;
            return unexpected{last_error()};
        }
        if (n == 0) break;
        offset += n;
        const auto bytes = std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n));
        sha.update(bytes);
        if (copy_fd >= 0) {
            if (auto error = write_all(copy_fd, bytes.data(), bytes.size())) return unexpected{error};
        }
    }
    return hex_text(sha.finish());
}

int create_memory_file() {
#ifndef MFD_EXEC
    constexpr unsigned MFD_EXEC = 0x0010U;
#endif
    // Kernels that can refuse execution of memory files by default need MFD_EXEC; older ones
    // do not know the flag and reject it.
    int fd = ::memfd_create("orvane-program", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (fd < 0 && errno == EINVAL) fd = ::memfd_create("orvane-program", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    return fd;
}

}  // namespace

expected<ProgramFile, std::error_code> open_program_file(const std::string& path) {
    // The C call would stop at the NUL and open a different, shorter path.
    if (path.find('\0') != std::string::npos) return unexpected{std::make_error_code(std::errc::invalid_argument)};

    // O_NONBLOCK so that opening a FIFO with no writer cannot hang the request; it does not
    // affect reads of a regular file.
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return unexpected{last_error()};
    Fd file(raw);

    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return unexpected{last_error()};
    // Only a regular file has an end to read to, and only a regular file can be executed.
    if (S_ISDIR(st.st_mode)) return unexpected{std::make_error_code(std::errc::is_a_directory)};
    if (!S_ISREG(st.st_mode)) return unexpected{std::make_error_code(std::errc::permission_denied)};

    auto digest = hash_from_start(file.fd, -1);
    if (!digest) return unexpected{digest.error()};

    auto impl = std::make_unique<ProgramFile::Impl>();
    impl->path = path;
    impl->digest_hex = std::move(*digest);
    impl->writable_by_others = writable_by_others(st);
    impl->fd = file.release();
    return ProgramFile(std::move(impl));
}

expected<int, std::error_code> executable_descriptor(const ProgramFile::Impl& program) {
    if (!program.writable_by_others) {
        const int fd = ::fcntl(program.fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return unexpected{last_error()};
        return fd;
    }
    Fd copy(create_memory_file());
    if (copy.fd < 0) return unexpected{last_error()};
    auto digest = hash_from_start(program.fd, copy.fd);
    if (!digest) return unexpected{digest.error()};
    if (*digest != program.digest_hex) return unexpected{std::error_code(ETXTBSY, std::generic_category())};
    if (::fcntl(copy.fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        return unexpected{last_error()};
    return copy.release();
}

}  // namespace orvane::hub
