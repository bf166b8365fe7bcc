// The start, stop and logs routes doing their whole work against the live service, with the
// demo program as the allowed program.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "service/hub/build_config.hpp"
#include "service_fixture.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string DIGEST = hub::ALLOWED_PROGRAM_SHA256;
const std::string DEMO = ORVANE_DEMO_PROGRAM;

std::string refusal(const std::string& digest_text) {
    return "The SHA256 hash of the program requesting execution is: " + digest_text +
           ". The helper program only allows execution of applications with the SHA256 hash: " + DIGEST + ".";
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string start_body(const std::string& path, const std::string& arg) {
    return "{\"path\":" + json_string(path) + ",\"arg\":" + json_string(arg) + "}";
}

std::string start(const std::string& path, const std::string& arg, Protocol p = Protocol::http11) {
    const Response r = send(p, start_request(start_body(path, arg)));
    EXPECT_EQ(r.status, 200);
    return r.body;
}

std::string logs() { return send(Protocol::http11, Request{"GET", "/logs", {}, {}, false}).body; }

std::string stop() { return send(Protocol::http11, Request{"POST", "/stop", {}, {}, false}).body; }

// Polls the log until `predicate` holds or ten seconds pass; returns the last snapshot.
template <class Pred>
std::string wait_for_logs(Pred predicate) {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text = logs();
        if (predicate(text)) break;
        std::this_thread::sleep_for(10ms);
    }
    return text;
}

std::string sha256_of(const std::string& path) {
    std::string cmd = "sha256sum '" + path + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[65] = {};
    const size_t n = std::fread(buf, 1, 64, p);
    ::pclose(p);
    return std::string(buf, n);
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string demo_line(const std::string& arg) {
    return "orvane demo program: argument (hex) " + hex(arg) + ", argc 2\n";
}

// Processes whose parent is `parent`, alive or not yet reaped.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close_paren = line.rfind(')');
        if (close_paren == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close_paren + 2, "%c %ld", &state, &ppid) == 2 && ppid == parent) {
            children.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return children;
}

class StartTest : public ::testing::Test {
protected:
    void SetUp() override {
        service_ = std::make_unique<ServiceProcess>();
        ASSERT_TRUE(service_->wait_listening());
        dir_ = fs::temp_directory_path() / ("orvane-e2e-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        stop();
        service_.reset();
        fs::remove_all(dir_);
    }

    std::string write_file(const std::string& name, const std::string& content) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    PortLock lock_;
    std::unique_ptr<ServiceProcess> service_;
    fs::path dir_;
};

TEST_F(StartTest, FilesThatAreNotTheAllowedProgramAreRefusedByDigest) {
    const std::string fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string modified;
    {
        std::ifstream in(DEMO, std::ios::binary);
        modified.assign(std::istreambuf_iterator<char>(in), {});
        modified.back() ^= 1;
    }
    const std::string modified_path = write_file("modified", modified);
    const std::string empty = write_file("empty", "");
    struct Case {
        const char* name;
        std::string path;
        std::string digest_text;
    };
    const std::vector<Case> cases = {
        {"missing", (dir_ / "missing").string(), ""},
        {"directory", dir_.string(), ""},
        {"fifo", fifo, ""},
        {"device", "/dev/zero", ""},
        {"path_with_nul", std::string("/bin/true\0x", 11), ""},
        {"modified_copy", modified_path, sha256_of(modified_path)},  // the allowed size: hashed
        {"empty", empty, ""},                                         // any other size: never read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(start(c.path, "x"), refusal(c.digest_text));
    }
    EXPECT_EQ(logs(), "");  // refusals are never logged
}

// A file of another size than the allowed program's is refused without being read: neither its
// digest (which would leak what the caller may not read) nor the time to hash it is given.
TEST_F(StartTest, FilesOfAnotherSizeAreRefusedUnreadWithNoDigest) {
    std::string demo;
    {
        std::ifstream in(DEMO, std::ios::binary);
        demo.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string appended = write_file("appended", demo + "x");
    const std::string shortened = write_file("shortened", demo.substr(0, demo.size() - 1));
    const std::string huge = write_file("huge", "");
    fs::resize_file(huge, std::uintmax_t{8} << 40);  // sparse: 8 TiB of nothing to read
    for (const std::string& path : {appended, shortened, huge, std::string("/usr/bin/env"),
                                    std::string("/proc/self/pagemap")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(start(path, ""), refusal(""));
    }
}

TEST_F(StartTest, LaunchesTheAllowedProgramAndCapturesItsStderr) {
    std::string text;
    for (Protocol p : {Protocol::http11, Protocol::h2c}) {
        SCOPED_TRACE(protocol_name(p));
        EXPECT_EQ(start(DEMO, "hello world", p), "");
        const std::size_t lines = p == Protocol::http11 ? 1 : 2;
        // Wait for the line before the next start stops this program.
        text = wait_for_logs([&](const std::string& t) { return t.size() >= lines * demo_line("hello world").size(); });
    }
    // The first program was stopped by the second start; both lines stay in the log.
    EXPECT_EQ(text, demo_line("hello world") + "\n" + demo_line("hello world"));
    EXPECT_EQ(children_of(service_->pid()).size(), 1u);
    EXPECT_EQ(stop(), "");
    EXPECT_TRUE(children_of(service_->pid()).empty());
    EXPECT_EQ(stop(), "");  // an empty slot
}

TEST_F(StartTest, TheArgumentArrivesExactlyAsOneArgument) {
    const std::vector<std::string> args = {
        "", "two words", "tab\there", "quote\"inside", "back\\slash", "trailing\\", "\\\"", "ünï €", "a\nb",
    };
    std::string expected;
    for (const std::string& arg : args) {
        SCOPED_TRACE(arg);
        ASSERT_EQ(start(DEMO, arg), "");
        if (!expected.empty()) expected += "\n";
        expected += demo_line(arg);
        const std::string text = wait_for_logs([&](const std::string& t) { return t.size() >= expected.size(); });
        EXPECT_EQ(text, expected);
    }
}

TEST_F(StartTest, ArgumentWithNulFailsAndIsLoggedOnce) {
    ASSERT_EQ(start(DEMO, "stderr-wait:first\\n"), "");
    wait_for_logs([](const std::string& t) { return !t.empty(); });
    EXPECT_EQ(start(DEMO, std::string("a\0b", 3)), "nul byte found in provided data");
    EXPECT_EQ(logs(), "first\n\nnul byte found in provided data\n");
    // The program that ran before was stopped first.
    EXPECT_TRUE(children_of(service_->pid()).empty());
}

TEST_F(StartTest, StderrLinesAreSplitOnLineFeedsOnly) {
    ASSERT_EQ(start(DEMO, "stderr:a\\r\\n\\r\\nb"), "");
    EXPECT_EQ(wait_for_logs([](const std::string& t) { return t.find('b') != std::string::npos; }),
              "a\n\n\n\nb\n");
    ASSERT_EQ(start(DEMO, "stderr:x\\ry\\np\\r\\r\\n"), "");
    EXPECT_EQ(wait_for_logs([](const std::string& t) { return t.find('p') != std::string::npos; }),
              "a\n\n\n\nb\n\nx\ry\n\np\r\n");
}

TEST_F(StartTest, InvalidUtf8EndsCaptureAndStdoutIsNeverLogged) {
    ASSERT_EQ(start(DEMO, "stdout:secret\\n"), "");
    ASSERT_EQ(start(DEMO, "stderr:ok\\n\\xffbad\\nafter\\n"), "");
    // Waits for what must come rather than pausing for a fixed time, which a loaded machine
    // outlasts: the program's first line, then the line of a program started after it.
    wait_for_logs([](const std::string& t) { return !t.empty(); });
    ASSERT_EQ(start(DEMO, "stderr:next\\n"), "");
    EXPECT_EQ(wait_for_logs([](const std::string& t) { return t.find("next\n") != std::string::npos; }), "ok\n\nnext\n");
}

TEST_F(StartTest, TheLogKeepsTheLastHundredEntries) {
    ASSERT_EQ(start(DEMO, "lines:150"), "");
    const std::string text = wait_for_logs([](const std::string& t) { return t.ends_with("line 150\n"); });
    std::string expected;
    for (int i = 51; i <= 150; ++i) expected += (i > 51 ? "\n" : "") + std::string("line ") + std::to_string(i) + "\n";
    EXPECT_EQ(text, expected);
}

TEST_F(StartTest, ABareNameIsNotSearchedOnPath) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    fs::copy_file(DEMO, bin / "orvane-demo-copy");
    // Not in the current directory of the service, only on a search path it would never use.
    EXPECT_EQ(start("orvane-demo-copy", ""), refusal(""));
}

TEST_F(StartTest, StoppingTheServiceLeavesTheProgramRunning) {
    ASSERT_EQ(start(DEMO, "keep running"), "");
    wait_for_logs([](const std::string& t) { return !t.empty(); });
    const std::vector<pid_t> children = children_of(service_->pid());
    ASSERT_EQ(children.size(), 1u);
    service_->signal(SIGTERM);
    EXPECT_EQ(service_->wait_exit(5s), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(process_alive(children[0]));
    ::kill(children[0], SIGKILL);
}

TEST_F(StartTest, ConcurrentStartsAndStopsLeaveAtMostOneProgram) {
    std::vector<std::thread> clients;
    for (int t = 0; t < 6; ++t) {
        clients.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                if ((i + t) % 3 == 0) stop();
                else start(DEMO, "stderr-wait:x\\n", t % 2 ? Protocol::h2c : Protocol::http11);
            }
        });
    }
    for (std::thread& c : clients) c.join();
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(children_of(service_->pid()).size(), 1u);
    EXPECT_EQ(stop(), "");
    EXPECT_TRUE(children_of(service_->pid()).empty());
}

}  // namespace
}  // namespace orvane::e2e

namespace orvane::e2e {
namespace {

class StartDecodingTest : public ServiceTest {};

// The Content-Type gate and the decoder's fault texts as a client receives them.
TEST_F(StartDecodingTest, ContentTypesAndFaultsThroughTheRoute) {
    const std::string missing = "/nonexistent/orvane";
    const std::string body = start_body(missing, "");
    const std::string refused = refusal("");
    const std::string media = "The request's content-type is not supported";
    const std::string fault = "Request body deserialize error: ";
    struct Case {
        const char* name;
        std::string content_type;  // "" : none sent
        std::string body;
        long status;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"none", "", body, 200, refused},
        {"json", "application/json", body, 200, refused},
        {"charset", "application/json; charset=utf-8", body, 200, refused},
        {"other charset", "application/json; charset=latin1", body, 200, refused},
        {"capitals", "Application/JSON", body, 200, refused},
        {"json suffix type", "application/json+x", body, 200, refused},
        {"text", "text/plain", body, 415, media},
        {"wildcard", "*/*", body, 415, media},
        {"problem json", "application/problem+json", body, 415, media},
        {"space before semicolon", "application/json ;charset=utf-8", body, 415, media},
        {"array form", "", "[\"" + missing + "\", \"x\"]", 200, refused},
        {"extra member", "", R"({"arg":"","extra":[1,{"a":null}],"path":")" + missing + "\"}", 200, refused},
        {"empty", "", "", 400, fault + "EOF while parsing a value at line 1 column 0"},
        {"empty object", "", "{}", 400, fault + "missing field `path` at line 1 column 2"},
        {"only path", "", R"({"path":"p"})", 400, fault + "missing field `arg` at line 1 column 12"},
        {"wrong case", "", R"({"Path":"p","arg":""})", 400, fault + "missing field `path` at line 1 column 21"},
        {"duplicate", "", R"({"path":"a","path":)", 400, fault + "duplicate field `path` at line 1 column 18"},
        {"short array", "", R"(["a"])", 400,
         fault + "invalid length 1, expected struct StartParams with 2 elements at line 1 column 5"},
        {"empty array", "", "[]", 400,
         fault + "invalid length 0, expected struct StartParams with 2 elements at line 1 column 2"},
        {"long array", "", R"(["a","b","c"])", 400, fault + "trailing characters at line 1 column 10"},
        {"top-level string", "", R"("x")", 400,
         fault + "invalid type: string \"x\", expected struct StartParams at line 1 column 3"},
        {"number path", "", R"({"path":1,"arg":""})", 400,
         fault + "invalid type: integer `1`, expected a string at line 1 column 9"},
        {"trailing text", "", R"({"path":"p","arg":""} x)", 400, fault + "trailing characters at line 1 column 23"},
        {"second line", "", "{\n  \"path\": tru", 400, fault + "EOF while parsing a value at line 2 column 13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Protocol p : {Protocol::http11, Protocol::h2c}) {
            SCOPED_TRACE(protocol_name(p));
            const Response r = send(p, start_request(c.body, c.content_type));
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.body, c.reply);
        }
    }
}

}  // namespace
}  // namespace orvane::e2e
