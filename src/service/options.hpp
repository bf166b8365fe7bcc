// The executable's own command line. The service takes no options: --help and --version
// answer and end the process, anything else is a usage error, and only an empty command line
// runs the service.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orvane::service {

struct OptionsOutcome {
    bool run_service = false;  // when set, the texts are empty and the status unused
    int exit_status = 0;       // 0 for --help and --version, 2 for a usage error
    std::string standard_output;
    std::string standard_error;
};

// `arguments` excludes the program name; `version` is the project's version and `digest` the
// SHA-256 of the allowed program, both shown by --version.
OptionsOutcome read_options(std::span<const std::string_view> arguments, std::string_view version,
                            std::string_view digest);

}  // namespace orvane::service
