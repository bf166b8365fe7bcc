// The demo program: the program the service allows when the build names no other, and the
// program the tests launch. Its one argument says what to do:
//
//   stderr:<text>       write <text> to standard error, then exit 0
//   stderr-wait:<text>  write <text> to standard error, then wait until killed
//   stdout:<text>       write <text> to standard output, then exit 0
//   lines:N             write "line 1" .. "line N", each ending in LF, to standard error, exit 0
//   exit                exit 0 at once
//   anything else       write "orvane demo program: argument (hex) <hex of the argument bytes>,
//                       argc N" and LF to standard error, then wait until killed; with no
//                       argument the hex is empty
//
// <text> understands the escapes \n \r \t \\ and \xHH (two hex digits); any other backslash
// is kept as it is. Output is written as raw bytes, with no line-end translation.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
static void use_raw_output() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
#else
static void use_raw_output() {}
#endif

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char e = text[i + 1];
        if (e == 'n') out.push_back('\n');
        else if (e == 'r') out.push_back('\r');
        else if (e == 't') out.push_back('\t');
        else if (e == '\\') out.push_back('\\');
        else if (e == 'x' && i + 3 < text.size() && hex_value(text[i + 2]) >= 0 && hex_value(text[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 2]) * 16 + hex_value(text[i + 3])));
            i += 2;
        } else {
            out.push_back('\\');
            continue;
        }
        ++i;
    }
    return out;
}

void write(std::FILE* stream, std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

[[noreturn]] void wait_until_killed() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool take_prefix(std::string_view& text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    use_raw_output();
    std::string_view arg = argc > 1 ? std::string_view(argv[1]) : std::string_view();

    if (arg == "exit") return 0;
    if (take_prefix(arg, "stderr:")) {
        write(stderr, decode(arg));
        return 0;
    }
    if (take_prefix(arg, "stderr-wait:")) {
        write(stderr, decode(arg));
        wait_until_killed();
    }
    if (take_prefix(arg, "stdout:")) {
        write(stdout, decode(arg));
        return 0;
    }
    if (take_prefix(arg, "lines:")) {
        const long count = std::strtol(std::string(arg).c_str(), nullptr, 10);
        for (long i = 1; i <= count; ++i) write(stderr, "line " + std::to_string(i) + "\n");
        return 0;
    }

    static constexpr char digits[] = "0123456789abcdef";
    std::string line = "orvane demo program: argument (hex) ";
    for (const char c : arg) {
        line.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        line.push_back(digits[static_cast<unsigned char>(c) & 0x0F]);
    }
    line += ", argc " + std::to_string(argc) + "\n";
    write(stderr, line);
    wait_until_killed();
}
