// Builds the launched program's command line from an arbitrary path and argument and splits
// it back by both rule sets a Windows child may follow: each must give back exactly the two
// texts, or the builder must have refused a NUL or a quote in the path.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/hub/supervision/command_line.hpp"
#include "../tests/support/command_line_split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::string path = in.ConsumeRandomLengthString(64);
    // An empty path cannot be launched.
    if (path.empty()) path = "C:\\p.exe";
    const std::string arg = in.ConsumeRemainingBytesAsString();

    auto line = orvane::hub::build_command_line(path, arg);
    const bool refusable = path.find('\0') != std::string::npos || arg.find('\0') != std::string::npos ||
                           path.find('"') != std::string::npos;
    if (!line) {
        if (!refusable) std::abort();
        return 0;
    }
    if (refusable) std::abort();
    const std::vector<std::string> expected{path, arg};
    if (orvane::test::split_crt_rules(*line) != expected) std::abort();
    if (orvane::test::split_argv_w_rules(*line) != expected) std::abort();
    return 0;
}
