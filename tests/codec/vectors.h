// Known answers kept as data files (tests/codec/data/*.vec), read alike by
// the codec tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "hex.h"

namespace vectors {

using Bytes = std::vector<uint8_t>;

// One known answer of a file of vectors: the key, the input and the output,
// and where in the file it is.
struct Vector {
    std::string where;
    Bytes key, in, out;
    std::vector<Bytes> ad; // components of associated data, in order
};

// The vectors of a file: "Field = hex" lines, a blank line between two;
// "#" lines are comments and "[...]" lines name a group.
inline std::vector<Vector> readVectors(const std::string& path) {
    std::ifstream f(path);
    EXPECT_TRUE(f.good()) << "cannot read " << path;
    std::vector<Vector> all;
    Vector v;
    std::string line;
    int lineNo = 0;
    auto flush = [&] {
        if (!v.key.empty()) all.push_back(v);
        v = Vector{};
    };
    while (std::getline(f, line)) {
        ++lineNo;
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == '#' || line[0] == '[') continue;
        const size_t eq = line.find('=');
        EXPECT_NE(eq, std::string::npos) << path << ":" << lineNo;
        if (eq == std::string::npos) continue;
        std::string field = line.substr(0, eq), value = line.substr(eq + 1);
        field.erase(field.find_last_not_of(' ') + 1);
        value.erase(0, value.find_first_not_of(' ') == std::string::npos ? value.size() : value.find_first_not_of(' '));
        if (v.key.empty()) v.where = path + ":" + std::to_string(lineNo);
        if (field == "Key")
            v.key = fromHex(value);
        else if (field == "AD")
            v.ad.push_back(fromHex(value));
        else if (field == "In")
            v.in = fromHex(value);
        else if (field == "Out")
            v.out = fromHex(value);
        else
            ADD_FAILURE() << path << ":" << lineNo << ": unknown field " << field;
    }
    flush();
    return all;
}

} // namespace vectors
