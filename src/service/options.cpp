/*
 * Turns the command line into a value instead of acting on it: the texts to print and the exit
 * status go back to the caller, which does the writing and ends the process. The number of
 * arguments is tested before an element is read, so an empty list is never indexed.
 */
#include "service/options.hpp"

namespace orvane::service {

namespace {

constexpr std::string_view USAGE = "Usage: orvane-helper-service [--help | --version]\n";

constexpr std::string_view HELP =
    "Serves the helper on 127.0.0.1:47890; the service manager starts it with no arguments.\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and the allowed program's SHA-256, and exit\n";

}  // namespace

OptionsOutcome read_options(std::span<const std::string_view> arguments, std::string_view version,
                            std::string_view digest) {
    OptionsOutcome outcome;
    if (arguments.empty()) {
        outcome.run_service = true;
    } else if (arguments.size() == 1 && arguments[0] == "--help") {
        outcome.standard_output = std::string(USAGE) + std::string(HELP);
    } else if (arguments.size() == 1 && arguments[0] == "--version") {
        outcome.standard_output = "orvane-helper-service " + std::string(version) + "\nallowed program SHA-256 " +
                                  std::string(digest) + "\n";
    } else {
        // The first argument that is not a lone --help or --version: the one that makes it wrong.
        const bool known_first = arguments[0] == "--help" || arguments[0] == "--version";
        // A known first argument reaches this branch only with another after it, since alone it
        // would have matched above, so arguments[1] exists. `--help --version` reports
        // '--version', `--foo --help` reports '--foo'.
        const std::string_view wrong = known_first ? arguments[1] : arguments[0];
        outcome.exit_status = 2;
        outcome.standard_error =
            "orvane-helper-service: unexpected argument '" + std::string(wrong) + "'\n" + std::string(USAGE);
    }
    return outcome;
}

}  // namespace orvane::service
