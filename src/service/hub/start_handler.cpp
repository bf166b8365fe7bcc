#include "start_handler.hpp"

#include "child_slot.hpp"
#include "digest_text.hpp"
#include "program_file.hpp"

namespace orvane::hub {

std::string start_program(const StartParams& params, const AllowedProgram& allowed) {
    // Why the file could not be read is nobody's business: the refusal simply shows no digest.
    // A file of any other size than the allowed program's is refused the same way, unread.
    auto program = open_program_file(params.path, allowed.size);
    const std::string digest = program ? program->digest_hex() : std::string();
    if (!digest_matches(digest, allowed.sha256)) return refusal_message(digest, allowed.sha256);
    // The launch runs the bytes just hashed, held open by `program`, not whatever the path
    // names by now.
    return launch_child(*program, params.arg);
}

std::string stop_program() {
    stop_child();
    return {};
}

}  // namespace orvane::hub
