#include "service/hub/platform/posix/libcrypto_evp.hpp"

#include <dlfcn.h>
#include <errno.h>

#include <cstdio>
#include <string>

namespace orvane::hub::posix {
namespace {

template <typename Function>
bool look_up(void* library, const char* name, Function& function, std::string* detail) {
    ::dlerror();  // clear a stale message
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) {
        if (detail) {
            const char* why = ::dlerror();
            *detail = why ? why : std::string(name) + ": not found";
        }
        return false;
    }
    function = reinterpret_cast<Function>(symbol);
    return true;
}

}  // namespace

expected<EvpFunctions, std::error_code> load_evp_functions(const char* soname, std::string* detail) {
    // RTLD_NOW: every function the library itself needs is bound here, so a broken library
    // fails now and not in the middle of a digest. RTLD_LOCAL: its symbols resolve nothing else.
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        if (detail) {
            const char* why = ::dlerror();
            *detail = why ? why : std::string(soname) + ": cannot be opened";
        }
        return unexpected{std::error_code(ELIBACC, std::generic_category())};
    }
    EvpFunctions f;
    const bool complete = look_up(library, "EVP_MD_CTX_new", f.md_ctx_new, detail) &&
                          look_up(library, "EVP_MD_CTX_free", f.md_ctx_free, detail) &&
                          look_up(library, "EVP_sha256", f.sha256, detail) &&
                          look_up(library, "EVP_DigestInit_ex", f.digest_init_ex, detail) &&
                          look_up(library, "EVP_DigestUpdate", f.digest_update, detail) &&
                          look_up(library, "EVP_DigestFinal_ex", f.digest_final_ex, detail);
    if (!complete) {
        ::dlclose(library);
        return unexpected{std::error_code(ELIBBAD, std::generic_category())};
    }
    // The library stays open for the life of the process: the functions point into it.
    return f;
}

const expected<EvpFunctions, std::error_code>& evp_functions() {
    static const expected<EvpFunctions, std::error_code> loaded = [] {
        std::string detail;
        auto result = load_evp_functions(ORVANE_LIBCRYPTO_SONAME, &detail);
        if (!result) std::fprintf(stderr, "SHA-256 unavailable, every start is refused: %s\n", detail.c_str());
        return result;
    }();
    return loaded;
}

}  // namespace orvane::hub::posix
