#include "line_splitter.hpp"

#include "service/hub/utf8.hpp"

namespace orvane::hub {

namespace {

// How many bytes at the end of `bytes` begin a multi-byte sequence that is not complete yet
// (0 to 3), as the high bits of its first byte tell. Whether they are valid is decided once
// the sequence is complete.
std::size_t unfinished_sequence(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const std::size_t len = utf8_sequence_length(static_cast<unsigned char>(bytes[n - back]));
        if (len == 0) continue;  // a continuation byte: look further back
        return len > back ? back : 0;
    }
    return 0;
}

// The largest length up to `limit` that does not end inside a multi-byte sequence.
std::size_t whole_characters(std::string_view bytes, std::size_t limit) {
    if (bytes.size() <= limit) return bytes.size();
    std::size_t end = limit;
    for (int i = 0; i < 3 && end > 0 && is_utf8_continuation(static_cast<unsigned char>(bytes[end])); ++i) --end;
    return end;
}

}  // namespace

void LineSplitter::stop() {
    stopped_ = true;
    cutting_ = false;
    std::string().swap(pending_);
    std::string().swap(carry_);
}

std::string LineSplitter::cut(std::string kept, std::size_t total) const {
    const std::size_t size = kept.size();
    kept += " [line cut: first ";
    kept += std::to_string(size);
    kept += " of ";
    kept += std::to_string(total);
    kept += " bytes kept]";
    return kept;
}

std::optional<std::string> LineSplitter::take_line(std::string line, bool had_lf) {
    if (!is_valid_utf8(line)) {
        stop();
        return std::nullopt;
    }
    if (had_lf) {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    if (line.size() > max_line_) {
        // One byte over, held in case it was the CR before an LF.
        const std::size_t total = line.size();
        line.resize(whole_characters(line, max_line_));
        return cut(std::move(line), total);
    }
    return line;
}

void LineSplitter::skip(std::string_view part) {
    if (part.empty()) return;
    skipped_ += part.size();
    last_skipped_ = part.back();
    std::string bytes = std::move(carry_);
    bytes.append(part);
    const std::size_t unfinished = unfinished_sequence(bytes);
    if (!is_valid_utf8(std::string_view(bytes).substr(0, bytes.size() - unfinished))) return stop();
    carry_.assign(bytes, bytes.size() - unfinished, unfinished);
}

void LineSplitter::start_cutting() {
    cutting_ = true;
    skipped_ = 0;
    carry_.clear();
    const std::size_t keep = whole_characters(pending_, max_line_);
    const std::string rest = pending_.substr(keep);
    pending_.resize(keep);
    skip(rest);
}

void LineSplitter::take_bytes(std::string_view part) {
    if (!cutting_) {
        const std::size_t room = max_line_ + 1 - pending_.size();
        if (part.size() <= room) {
            pending_.append(part);
            return;
        }
        pending_.append(part.substr(0, room));
        part.remove_prefix(room);
        start_cutting();
    }
    if (!stopped_) skip(part);
}

std::optional<std::string> LineSplitter::end_line(bool had_lf) {
    if (!cutting_) {
        std::string line = std::move(pending_);
        pending_.clear();
        if (had_lf) line.push_back('\n');
        return take_line(std::move(line), had_lf);
    }
    // A sequence still unfinished at the end of the line is invalid.
    if (!carry_.empty() || !is_valid_utf8(pending_)) {
        stop();
        return std::nullopt;
    }
    std::size_t total = pending_.size() + skipped_;
    if (had_lf && last_skipped_ == '\r') --total;
    cutting_ = false;
    skipped_ = 0;
    std::string kept = std::move(pending_);
    pending_.clear();
    return cut(std::move(kept), total);
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!stopped_ && !bytes.empty()) {
        const auto lf = bytes.find('\n');
        take_bytes(bytes.substr(0, lf));
        if (lf == std::string_view::npos || stopped_) break;
        bytes.remove_prefix(lf + 1);
        if (auto line = end_line(true)) lines.push_back(std::move(*line));
    }
    return lines;
}

std::optional<std::string> LineSplitter::finish() {
    if (stopped_ || (!cutting_ && pending_.empty())) return std::nullopt;
    return end_line(false);
}

}  // namespace orvane::hub
