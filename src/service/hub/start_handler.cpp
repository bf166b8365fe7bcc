#include "start_handler.hpp"

#include "service/hub/allowed_digest.hpp"

namespace orvane::hub {

// TODO: placeholder until the digest check and the child slot land.
std::string start_program(const StartParams&) {
    return std::string("The SHA256 hash of the program requesting execution is: . The helper program only allows "
                       "execution of applications with the SHA256 hash: ") +
           ALLOWED_PROGRAM_SHA256 + ".";
}

std::string stop_program() { return {}; }

}  // namespace orvane::hub
