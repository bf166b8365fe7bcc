// Turns the launched program's standard error, arriving in pieces of any size, into log lines.
//
// A line is every byte up to and including the next LF; a last line that the stream ends
// without an LF is taken whole. Each line must be valid UTF-8 as a whole; the first line that
// is not stops the splitter for good: that line and everything after it are dropped, so a
// program writing in a single-byte code page does not fill the log with garbage. The returned
// text has its LF removed and then at most one CR before it; a CR anywhere else stays.
//
// A line longer than the splitter's maximum (MAX_LINE_BYTES unless a test sets another) is
// cut: its first bytes up to the maximum, ending on a whole character, followed by the marker
// " [line cut: first M of N bytes kept]". The rest of the line is checked as UTF-8 and
// counted as it passes, but never held, so a program that writes without line feeds costs
// at most the maximum in memory. The cut line is returned when the line ends, like any other.
#pragma once

#include <cstddef>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::hub {

// Long enough that ordinary long lines (a stack frame, a JSON record, a command line) stay
// whole; short enough that 15 of them, cut and marked, fit the log's byte budget (log_buffer.hpp).
inline constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line = MAX_LINE_BYTES) : max_line_(max_line == 0 ? 1 : max_line) {}

    // Takes the next bytes of the stream and returns the lines they complete, in order.
    // Returns nothing once stopped.
    std::vector<std::string> feed(std::string_view bytes);

    // The stream has ended: returns the unterminated last line, if there is one and it is
    // valid UTF-8. Nothing is returned for an empty remainder or once stopped.
    std::optional<std::string> finish();

    // True once a line was not valid UTF-8.
    bool stopped() const { return stopped_; }

private:
    std::optional<std::string> take_line(std::string line, bool had_lf);
    std::optional<std::string> end_line(bool had_lf);
    void take_bytes(std::string_view part);
    void start_cutting();
    void skip(std::string_view part);
    void stop();
    std::string cut(std::string kept, std::size_t total) const;

    std::size_t max_line_;
    std::string pending_;       // the line so far; at most max_line_ + 1 bytes (room for a CR)
    bool cutting_ = false;      // the line is longer than max_line_: further bytes are skipped
    std::size_t skipped_ = 0;   // bytes of the line skipped so far
    char last_skipped_ = 0;     // to tell whether a CR ends the line
    std::string carry_;         // the unfinished UTF-8 sequence at the end of the skipped bytes
    bool stopped_ = false;
};

}  // namespace orvane::hub
