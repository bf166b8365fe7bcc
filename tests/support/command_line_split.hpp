// Splits a Windows command line back into its arguments, for checking the builder in
// service/hub/supervision/command_line.hpp against what children really do:
//
//   auto line = orvane::hub::build_command_line(path, arg);
//   EXPECT_EQ(orvane::test::split_crt_rules(*line), (std::vector<std::string>{path, arg}));
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::test {

// The current C runtime's rules (argv[0] by its own rule, then the arguments).
std::vector<std::string> split_crt_rules(std::string_view line);
// CommandLineToArgvW's rules, which treat runs of quotes the pre-2008 way.
std::vector<std::string> split_argv_w_rules(std::string_view line);

}  // namespace orvane::test
