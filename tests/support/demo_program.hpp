// The programs the launch tests run: the demo program (the allowed one in test builds) and
// an impostor that leaves a trace if it ever runs in its place. ORVANE_DEMO_PROGRAM is set by
// the build for every test target.
#pragma once

#include <string>

#include "test_files.hpp"

namespace orvane::testing_support {

inline const std::string DEMO_PROGRAM = ORVANE_DEMO_PROGRAM;

// touch creates the file its one argument names: if it ever runs in place of the demo
// program, a file named like the argument appears (relative to its current directory).
inline constexpr char IMPOSTOR_PROGRAM[] = "/usr/bin/touch";

// The line the demo program writes to standard error for an argument it has no mode for.
inline std::string demo_echo_line(const std::string& arg) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string line = "orvane demo program: argument (hex) ";
    for (const char c : arg) {
        line.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        line.push_back(digits[static_cast<unsigned char>(c) & 0x0F]);
    }
    return line + ", argc 2\n";
}

// The demo program's bytes with one bit in the middle flipped: the allowed size, another digest.
inline std::string altered_demo_bytes() {
    std::string bytes = read_file(DEMO_PROGRAM);
    bytes[bytes.size() / 2] ^= 0x01;
    return bytes;
}

}  // namespace orvane::testing_support
