// fixedpoint: plays the show in a window, or records it to files.
#include <cstdio>
#include <string>

#include "host/options.h"
#include "host/realtime.h"
#include "host/record.h"

int main(int argc, char** argv) {
    host::Options options;
    const std::string error = host::parse_options(argc, argv, options);
    if (!error.empty()) {
        std::fprintf(stderr, "fixedpoint: %s (try 'fixedpoint --help')\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(host::usage_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("fixedpoint %s\n", FIXEDPOINT_VERSION);
        return 0;
    }
    if (!options.record.empty()) return host::record_show(options);
    return host::run_realtime(options);
}
