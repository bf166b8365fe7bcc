#include "stderr_capture.hpp"

#include <array>

#include "line_splitter.hpp"
#include "log_buffer.hpp"

namespace orvane::hub {

namespace {
constexpr std::size_t PIPE_BUFFER_SIZE = 8192;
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

}  // namespace orvane::hub
