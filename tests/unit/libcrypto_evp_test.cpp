// Loading libcrypto's EVP functions at run time: a missing library or a library without them
// is an error value, not a crash; the configured libcrypto yields every function. (The SHA-256
// vector tests then exercise the loaded functions.)
#include "service/hub/platform/posix/libcrypto_evp.hpp"

#include <gtest/gtest.h>

#include <errno.h>

#include <string>

namespace orvane::hub::posix {
namespace {

TEST(LibcryptoEvp, MissingLibraryOrFunctionsIsAnErrorValue) {
    struct Case {
        const char* soname;
        int error;
    };
    const Case cases[] = {
        {"liborvane-no-such-library.so.1", ELIBACC},
        // Present on every glibc system and certainly without EVP functions.
        {"libm.so.6", ELIBBAD},
    };
    for (const auto& c : cases) {
        std::string detail;
        auto loaded = load_evp_functions(c.soname, &detail);
        ASSERT_FALSE(loaded.has_value()) << c.soname;
        EXPECT_EQ(loaded.error(), std::error_code(c.error, std::generic_category())) << c.soname;
        EXPECT_FALSE(detail.empty()) << c.soname;
    }
}

TEST(LibcryptoEvp, ConfiguredLibraryYieldsEveryFunction) {
    auto loaded = load_evp_functions(ORVANE_LIBCRYPTO_SONAME);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_TRUE(loaded->md_ctx_new && loaded->md_ctx_free && loaded->sha256 && loaded->digest_init_ex &&
                loaded->digest_update && loaded->digest_final_ex);
    const auto& process_wide = evp_functions();
    ASSERT_TRUE(process_wide.has_value());
    EXPECT_EQ(&evp_functions(), &process_wide);  // loaded once
}

}  // namespace
}  // namespace orvane::hub::posix
