// Feeds one stream to the stderr line splitter twice: whole, and cut into pieces at places
// the input picks. The pieces a pipe happens to deliver must never change the log, and every
// line that comes out is valid UTF-8 with no LF in it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/hub/supervision/line_splitter.hpp"
#include "service/hub/utf8.hpp"

namespace {

using orvane::hub::LineSplitter;

std::vector<std::string> collect(LineSplitter& splitter, const std::vector<std::string>& pieces) {
    std::vector<std::string> lines;
    for (const std::string& piece : pieces) {
        for (std::string& line : splitter.feed(piece)) lines.push_back(std::move(line));
    }
    if (auto last = splitter.finish()) lines.push_back(std::move(*last));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<std::size_t> cuts;
    const std::size_t cut_count = in.ConsumeIntegralInRange<std::size_t>(0, 16);
    for (std::size_t i = 0; i < cut_count; ++i) cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(0, 64));
    const std::string stream = in.ConsumeRemainingBytesAsString();

    std::vector<std::string> pieces;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        const std::size_t n = std::min(cut, stream.size() - at);
        pieces.push_back(stream.substr(at, n));
        at += n;
    }
    pieces.push_back(stream.substr(at));

    LineSplitter whole;
    LineSplitter cut;
    const std::vector<std::string> expected = collect(whole, {stream});
    const std::vector<std::string> got = collect(cut, pieces);
    if (expected != got || whole.stopped() != cut.stopped()) std::abort();
    for (const std::string& line : got) {
        if (line.find('\n') != std::string::npos || !orvane::hub::is_valid_utf8(line)) std::abort();
    }
    return 0;
}
