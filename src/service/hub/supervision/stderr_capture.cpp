#include "stderr_capture.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <thread>

#include "line_splitter.hpp"
#include "log_buffer.hpp"

namespace orvane::hub {

namespace {
constexpr std::size_t PIPE_BUFFER_SIZE = 8192;
std::atomic<bool> fail_capture_threads{false};
}

void capture_child_stderr(StderrReader reader) {
    LineSplitter splitter;
    std::array<char, PIPE_BUFFER_SIZE> buffer;
    for (;;) {
        auto n = reader.read(buffer);
        // A failed read drops the unfinished line, unlike the end of the stream.
        if (!n) return;
        if (*n == 0) break;
        for (std::string& line : splitter.feed(std::string_view(buffer.data(), *n))) log_line(std::move(line));
        if (splitter.stopped()) return;
    }
    if (auto last = splitter.finish()) log_line(std::move(*last));
}

std::optional<std::error_code> start_capture_thread(StderrReader reader, std::function<void()> then) noexcept {
    try {
        // What std::thread throws when the system has no thread to give.
        if (fail_capture_threads.load()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread(
            [](StderrReader r, std::function<void()> after) {
                capture_child_stderr(std::move(r));
                if (after) after();
            },
            std::move(reader), std::move(then))
            .detach();
        return std::nullopt;
    } catch (const std::system_error& e) {
        return e.code();
    } catch (const std::exception&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

void fail_capture_threads_for_testing(bool fail) noexcept { fail_capture_threads.store(fail); }

}  // namespace orvane::hub
