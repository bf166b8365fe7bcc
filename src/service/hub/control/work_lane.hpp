// The workers' lanes (net/blocking_work.hpp). A route whose handler may block (hashing a file,
// launching or reaping the program) names its lane in its route table row (router.hpp); each
// lane has its own queue and bound, so a flood of one kind cannot hold up the other.
#pragma once

namespace orvane::hub {

enum class WorkLane { Start, Stop };

}  // namespace orvane::hub
