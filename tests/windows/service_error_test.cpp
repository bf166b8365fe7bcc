/*
 * Pins the exact text that render_service_error gives for a WinapiError, made of its code, kind
 * and quoted message, and for an ArgumentHasNulByte, along with the kind names os_error_kind gives
 * to codes.
 */
#include "service/windows/service_error.hpp"

#include <gtest/gtest.h>

namespace {

using orvane::service::ArgumentHasNulByte;
using orvane::service::render_service_error;
using orvane::service::WinapiError;

TEST(ServiceError, RendersTheConsoleStartFailure) {
    const WinapiError e{1063, "The service process could not connect to the service controller."};
    EXPECT_EQ(render_service_error(e),
              "Winapi(Os { code: 1063, kind: Uncategorized, message: \"The service process could not "
              "connect to the service controller.\" })");
}

TEST(ServiceError, EscapesQuotesBackslashesAndLineBreaksInTheMessage) {
    // Once compiled, the message holds real quotes, one backslash, a CR and an LF; the raw string
    // below expects each of them as two characters, so the result stays on one line.
    const WinapiError e{2, "a \"b\" C:\\x\r\nnext"};
    EXPECT_EQ(render_service_error(e),
              R"(Winapi(Os { code: 2, kind: NotFound, message: "a \"b\" C:\\x\r\nnext" }))");
}

TEST(ServiceError, RendersArgumentHasNulByte) {
    EXPECT_EQ(render_service_error(ArgumentHasNulByte{"service name"}), "ArgumentHasNulByte(\"service name\")");
}

TEST(ServiceError, ClassifiesCodes) {
    struct Case {
        std::uint32_t code;
        std::string_view kind;
    };
    // Codes without a kind of their own, 0 and the largest 32-bit value included, must give
    // "Uncategorized".
    for (const auto& c : {Case{1063, "Uncategorized"}, Case{5, "PermissionDenied"}, Case{10048, "AddrInUse"},
                          Case{1060, "NotFound"}, Case{0, "Uncategorized"}, Case{4294967295u, "Uncategorized"}}) {
        EXPECT_EQ(orvane::service::os_error_kind(c.code), c.kind) << c.code;
    }
}

}  // namespace
