// The libcrypto functions the SHA-256 back-end calls, looked up in the distribution's libcrypto
// opened at run time instead of linked.
//
// Why: libcrypto is by far the largest library the service would map (about 1.4 MiB resident
// while idle), and it is needed only once a start request has a file to hash. Opening it on
// first use keeps an idle service small, while the distribution's security updates of the
// shared library still reach the service (no static copy).
//
// How to use: call evp_functions() wherever a digest is about to be made; it opens the library
// on its first call (thread-safe) and returns the same result ever after. An error means the
// library or one of its functions is missing; the caller turns it into an error value.
#pragma once

#include <openssl/evp.h>

#include <system_error>

#include "common/expected.hpp"

namespace orvane::hub::posix {

struct EvpFunctions {
    decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
    decltype(&::EVP_DigestInit_ex) digest_init_ex = nullptr;
    decltype(&::EVP_DigestUpdate) digest_update = nullptr;
    decltype(&::EVP_DigestFinal_ex) digest_final_ex = nullptr;
};

// Opens the shared library `soname` (RTLD_NOW | RTLD_LOCAL) and looks up every function above.
// ELIBACC when the library cannot be opened, ELIBBAD when a function is missing (the library is
// then closed again). `detail`, when given, receives the loader's own explanation.
expected<EvpFunctions, std::error_code> load_evp_functions(const char* soname, std::string* detail = nullptr);

// The process-wide functions from the libcrypto the build was configured against, loaded on
// the first call. A failure is written once to standard error (the service's log) with the
// loader's explanation, and returned on every call.
const expected<EvpFunctions, std::error_code>& evp_functions();

}  // namespace orvane::hub::posix
