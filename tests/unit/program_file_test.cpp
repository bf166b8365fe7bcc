#include "service/hub/program_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "hub_test_support.hpp"
#include "service/hub/digest_text.hpp"
#include "service/hub/sha256.hpp"

namespace orvane::hub {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

std::string reference_digest(const std::string& bytes) {
    Sha256 sha;
    sha.update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return hex_text(sha.finish());
}

// Content whose bytes differ from their neighbours, so a lost or repeated piece changes the digest.
std::string patterned(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

TEST(ProgramFile, DigestsFilesAroundBlockAndReadBoundaries) {
    TempDir dir;
    for (const std::size_t size : {0, 1, 55, 56, 63, 64, 65, 4095, 4096, 4097, 8192, 3 * 4096 + 17}) {
        SCOPED_TRACE(size);
        const std::string content = patterned(size);
        write_file(dir / "f", content);
        auto digest = file_sha256_hex(dir / "f");
        ASSERT_TRUE(digest) << digest.error().message();
        EXPECT_EQ(*digest, reference_digest(content));
    }
    // The empty file's digest, from FIPS 180-4's examples.
    write_file(dir / "empty", "");
    EXPECT_EQ(*file_sha256_hex(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ProgramFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    TempDir dir;
    write_file(dir / "real", "content");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);  // no writer: a blocking open would hang
    const std::string cases[] = {
        dir / "missing",
        dir.path().string(),
        dir / "fifo",
        "/dev/zero",                                   // would never reach an end
        "",
        (dir / "real") + std::string("\0.suffix", 8),  // must not fall back to the path before the NUL
        (dir / "real") + "/below",
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(testing::PrintToString(path));
        auto file = open_program_file(path);
        EXPECT_FALSE(file);
    }
}

TEST(ProgramFile, RelativePathResolvesAgainstTheCurrentDirectory) {
    TempDir here;
    TempDir elsewhere;
    write_file(here / "prog", "here");
    write_file(elsewhere / "prog", "elsewhere");
    testing_support::CurrentDirectory cd(here.path());
    auto file = open_program_file("prog");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->digest_hex(), reference_digest("here"));
    EXPECT_EQ(file->path(), "prog");
}

}  // namespace
}  // namespace orvane::hub
