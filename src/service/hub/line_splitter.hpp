// Turns the launched program's standard error, arriving in pieces of any size, into log lines.
//
// A line is every byte up to and including the next LF; a last line that the stream ends
// without an LF is taken whole. Each line must be valid UTF-8 as a whole; the first line that
// is not stops the splitter for good: that line and everything after it are dropped, so a
// program writing in a single-byte code page does not fill the log with garbage. The returned
// text has its LF removed and then at most one CR before it; a CR anywhere else stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::hub {

class LineSplitter {
public:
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

    std::string pending_;
    bool stopped_ = false;
};

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace orvane::hub
