// Turns a binary asset into a C++ array so the program image carries its own data.
// usage: embed INPUT NAME OUT.cpp OUT.h
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// NAME is pasted unchanged into both outputs, so it must be a valid C++ identifier, and OUT.h must
// be reachable as assets/NAME.h.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: embed INPUT NAME OUT.cpp OUT.h\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "embed: cannot read %s\n", argv[1]);
        return 1;
    }
    // The extra parentheses round the first argument keep this from parsing as a function
    // declaration.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = argv[2];
    const std::string size = std::to_string(bytes.size());

    std::ofstream h(argv[4]);
    h << "#pragma once\n#include <array>\n#include <cstdint>\nnamespace assets {\n"
      << "extern const std::array<std::uint8_t, " << size << "> " << name << ";\n}\n";

    std::ofstream cpp(argv[3]);
    // Including the header brings in its extern declaration; without it, a const at namespace
    // scope would stay private to OUT.cpp.
    cpp << "#include \"assets/" << name << ".h\"\nnamespace assets {\n"
        << "alignas(16) const std::array<std::uint8_t, " << size << "> " << name << " = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) cpp << "\n";
        // Without the cast, byte 65 would be written as the character A, not as 65.
        cpp << static_cast<unsigned>(bytes[i]) << ",";
    }
    cpp << "\n};\n}\n";
    // A failed open leaves its stream in a failed state, so it is caught here.
    return (h && cpp) ? 0 : 1;
}
