// SHA-256 through the incremental interface against NIST's byte-oriented vectors.
#include "service/hub/admission/sha256.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service/hub/admission/digest_text.hpp"

namespace orvane::hub {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two digits per byte. A single digit left at the end is dropped, and text that is not hex
// makes std::stoi throw.
Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Feeds the message in pieces of the given size, the last one cut to what is left. The piece must
// not be zero, or a message with bytes in it would never be used up. An empty message makes no
// update() call at all.
std::string digest_in_pieces(const Bytes& message, std::size_t piece) {
    Sha256 sha;
    for (std::size_t i = 0; i < message.size(); i += piece)
        sha.update(std::span(message).subspan(i, std::min(piece, message.size() - i)));
    return hex_text(sha.finish());
}

std::string digest(const Bytes& message) { return digest_in_pieces(message, message.empty() ? 1 : message.size()); }

// "Key = value" lines of a CAVP response file, CRLF or LF.
std::vector<std::pair<std::string, std::string>> read_rsp(const std::string& name) {
    std::ifstream in(std::string(ORVANE_TESTDATA_DIR) + "/sha256/" + name);
    EXPECT_TRUE(in) << name;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string line;
    while (std::getline(in, line)) {
        // Without this a digest from a CRLF file would keep its '\r' and never match.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find(" = ");
        // Section lines such as "[L = 32]" contain " = " as well, so they are sorted out by their
        // first character.
        if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string::npos) continue;
        fields.emplace_back(line.substr(0, eq), line.substr(eq + 3));
    }
    return fields;
}

struct Vector {
    Bytes message;
    std::string md;
};

// Relies on the order of the file: Len, then Msg, then MD, which completes the vector.
std::vector<Vector> read_messages(const std::string& name) {
    std::vector<Vector> out;
    std::size_t bits = 0;
    Bytes message;
    for (const auto& [key, value] : read_rsp(name)) {
        // Len counts bits, so 8 stands for a one-byte message.
        if (key == "Len") bits = std::stoul(value);
        if (key == "Msg") {
            message = from_hex(value);
            message.resize(bits / 8);  // Len 0 comes with Msg 00
        }
        if (key == "MD") out.push_back({message, value});
    }
    return out;
}

// SHA-256 works on 64-byte blocks, so pieces of 63, 64 and 65 bytes end just before, on and just
// after a block boundary, and 4096 covers many blocks in one call. The lower bound on the number
// of vectors catches a file that was barely read.
TEST(Sha256, NistShortAndLongMessagesInAnyPieces) {
    for (const char* file : {"SHA256ShortMsg.rsp", "SHA256LongMsg.rsp"}) {
        const auto vectors = read_messages(file);
        ASSERT_GE(vectors.size(), 64u) << file;
        for (const Vector& v : vectors) {
            SCOPED_TRACE(std::string(file) + " length " + std::to_string(v.message.size()));
            EXPECT_EQ(digest(v.message), v.md);
            for (const std::size_t piece : {1, 63, 64, 65, 4096}) EXPECT_EQ(digest_in_pieces(v.message, piece), v.md) << piece;
        }
    }
}

// A chain of 100 checkpoints, each the result of 1000 hashes over the last three digests joined
// together. One wrong digest anywhere changes all that follow.
TEST(Sha256, NistMonteCarloChain) {
    const auto fields = read_rsp("SHA256Monte.rsp");
    ASSERT_FALSE(fields.empty());
    ASSERT_EQ(fields[0].first, "Seed");
    Bytes seed = from_hex(fields[0].second);
    int checkpoints = 0;
    for (const auto& [key, value] : fields) {
        if (key != "MD") continue;
        Bytes a = seed, b = seed, c = seed;
        // Runs from 3 to 1002, so 1000 times, after the three starting values that are all the
        // seed.
        for (int i = 3; i < 1003; ++i) {
            Sha256 sha;
            sha.update(a);
            sha.update(b);
            sha.update(c);
            const auto md = sha.finish();
            // Shifts the window of three digests. The order matters: each value must be moved down
            // before it is replaced, and c is refilled after being moved from.
            a = std::move(b);
            b = std::move(c);
            c.assign(md.begin(), md.end());
        }
        // Stops at the first mismatch, because the next checkpoint is seeded from this value.
        ASSERT_EQ(hex_text(c), value) << "checkpoint " << checkpoints;
        seed = c;
        ++checkpoints;
    }
    EXPECT_EQ(checkpoints, 100);
}

// NIST's additional examples, short of the ones of half a gigabyte and more, which would only
// test the length counter past 2^32 bits at the cost of seconds of hashing per run.
TEST(Sha256, NistAdditionalExamplesFedInReadSizedPieces) {
    std::ifstream in(std::string(ORVANE_TESTDATA_DIR) + "/sha256/nist_sha2_additional_sha256.tsv");
    ASSERT_TRUE(in);
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The columns are separated by white space: an id, the length in bytes, the message and
        // the digest.
        std::istringstream row(line);
        std::string id, message_spec, md;
        std::size_t length = 0;
        row >> id >> length >> message_spec >> md;
        if (length > 16 * 1024 * 1024) continue;
        Bytes message;
        // A message is either spelled out after "hex:" or given as one byte after a
        // seven-character prefix, to be repeated to the full length.
        if (message_spec.rfind("hex:", 0) == 0) message = from_hex(message_spec.substr(4));
        else message.assign(length, from_hex(message_spec.substr(7)).at(0));
        ASSERT_EQ(message.size(), length) << id;
        EXPECT_EQ(digest_in_pieces(message, 4096), md) << id;
        ++checked;
    }
    // An exact count, so that rows lost to the size limit or to a changed file do not go
    // unnoticed.
    EXPECT_EQ(checked, 10);
}

}  // namespace
}  // namespace orvane::hub
