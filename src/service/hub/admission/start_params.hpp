// The decoded body of a start request.
#pragma once

#include <string>

namespace orvane::hub {

struct StartParams {
    std::string path;  // the program file to check and launch, used exactly as sent
    std::string arg;   // its one command-line argument; may be empty
};

}  // namespace orvane::hub
