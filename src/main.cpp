#include "service/host.hpp"

int main() { return orvane::service::program_entry(); }
