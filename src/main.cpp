/*
 * Passes the arguments on and returns program_entry's result as exit status.
 */
#include "service/host.hpp"

int main(int argc, char** argv) { return orvane::service::program_entry(argc, argv); }
