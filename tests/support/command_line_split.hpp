// The service's own command-line splitters (service/hub/supervision/command_line_split.hpp),
// under the names the tests use for checking the builder against what children really do:
//
//   auto line = orvane::hub::build_command_line(path, arg);
//   EXPECT_EQ(orvane::test::split_crt_rules(*line), (std::vector<std::string>{path, arg}));
#pragma once

#include "service/hub/supervision/command_line_split.hpp"

namespace orvane::test {

using hub::split_argv_w_rules;
using hub::split_crt_rules;

}  // namespace orvane::test
