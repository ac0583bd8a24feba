// AES-SIV as a filter, for a peer to check us against: reads groups of
//   K <key hex> <components> <component hex>...   ('-' is an empty one)
//   E <clear hex>  or  D <V || C hex>              ('-' is no bytes)
// and writes one line for each E or D: the result in hex, or FAIL. Each
// group's values go through one batch call per direction.
//
//   siv_oracle aesni|openssl    (exit 77 when the processor lacks AES-NI)
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/aes_siv/aes_siv.h"
#include "hex.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes parse(const std::string& hex) { return hex == "-" ? Bytes{} : fromHex(hex); }

struct Group {
    Bytes key;
    std::vector<Bytes> ad;
    std::vector<char> op;
    std::vector<Bytes> values;
};

bool run(const Group& g, SivEngine engine) {
    if (g.key.empty()) return g.values.empty();
    std::vector<SivBytes> ad;
    for (const Bytes& a : g.ad) ad.push_back(SivBytes{a.data(), a.size()});
    AesSiv siv;
    if (!siv.setKey(g.key.data(), g.key.size(), ad.data(), ad.size(), engine)) return false;
    const size_t n = g.values.size();
    std::vector<Bytes> out(n);
    std::vector<uint8_t> ok(n);
    for (char dir : {'E', 'D'}) {
        std::vector<const uint8_t*> in;
        std::vector<size_t> len;
        std::vector<uint8_t*> outp;
        std::vector<size_t> at;
        for (size_t i = 0; i < n; ++i) {
            if (g.op[i] != dir) continue;
            const Bytes& v = g.values[i];
            out[i].assign(dir == 'E' ? v.size() + kSivIvBytes : (v.size() < kSivIvBytes ? 0 : v.size() - kSivIvBytes), 0);
            in.push_back(v.data());
            len.push_back(v.size());
            outp.push_back(out[i].data());
            at.push_back(i);
        }
        std::vector<uint8_t> flags(at.size());
        if (dir == 'E')
            siv.encryptBatch(at.size(), in.data(), len.data(), outp.data(), flags.data());
        else
            siv.decryptBatch(at.size(), in.data(), len.data(), outp.data(), flags.data());
        for (size_t j = 0; j < at.size(); ++j) ok[at[j]] = flags[j];
    }
    for (size_t i = 0; i < n; ++i) std::printf("%s\n", ok[i] ? toHex(out[i]).c_str() : "FAIL");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "aesni") && std::strcmp(argv[1], "openssl"))) {
        std::fprintf(stderr, "usage: siv_oracle aesni|openssl\n");
        return 2;
    }
    const SivEngine engine = argv[1][0] == 'a' ? SivEngine::AesNi : SivEngine::OpenSsl;
    if (engine == SivEngine::AesNi && !sivNiSupported()) {
        std::printf("no AES-NI on this processor\n");
        return 77;
    }
    Group g;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string op, hex;
        words >> op;
        if (op == "K") {
            if (!run(g, engine)) return 1;
            g = Group{};
            size_t count = 0;
            words >> hex >> count;
            g.key = parse(hex);
            for (size_t i = 0; i < count && words >> hex; ++i) g.ad.push_back(parse(hex));
        } else if ((op == "E" || op == "D") && words >> hex) {
            g.op.push_back(op[0]);
            g.values.push_back(parse(hex));
        } else if (!op.empty()) {
            std::fprintf(stderr, "siv_oracle: cannot read: %s\n", line.c_str());
            return 2;
        }
    }
    return run(g, engine) ? 0 : 1;
}
