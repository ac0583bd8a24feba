#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "codec/des/des.h"
#include "codec/des/des_tables.h"
#include "hex.h"

namespace {

// A plain DES straight from FIPS 46-3, one bit at a time, as the yardstick for
// the table-driven one. Values are held in FIPS order: bit 1 is the most
// significant of a width-bit number.

constexpr uint8_t kIp[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

constexpr uint8_t kE[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};

constexpr int kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

uint64_t permute(uint64_t in, int inBits, const uint8_t* table, int outBits) {
    uint64_t out = 0;
    for (int i = 0; i < outBits; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1);
    return out;
}

uint64_t load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void store64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// The 16 round keys, 48 bits each.
std::vector<uint64_t> refSubkeys(uint64_t key) {
    uint64_t cd = permute(key, 64, desTables::kPc1, 56);
    uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0xFFFFFFF);
    std::vector<uint64_t> ks;
    for (int s : kShifts) {
        for (int j = 0; j < s; ++j) {
            c = ((c << 1) | (c >> 27)) & 0xFFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0xFFFFFFF;
        }
        ks.push_back(permute((uint64_t(c) << 28) | d, 56, desTables::kPc2, 48));
    }
    return ks;
}

uint32_t refF(uint32_t r, uint64_t k) {
    const uint64_t e = permute(r, 32, kE, 48) ^ k;
    uint64_t s = 0;
    for (int j = 0; j < 8; ++j) {
        const int six = static_cast<int>((e >> (42 - 6 * j)) & 63);
        const int row = ((six >> 4) & 2) | (six & 1), col = (six >> 1) & 15;
        s = (s << 4) | desTables::kS[j][16 * row + col];
    }
    return static_cast<uint32_t>(permute(s, 32, desTables::kP, 32));
}

uint64_t refDes(uint64_t key, uint64_t block, bool decrypt) {
    uint8_t fp[64];
    for (int i = 0; i < 64; ++i) fp[kIp[i] - 1] = static_cast<uint8_t>(i + 1);
    const std::vector<uint64_t> ks = refSubkeys(key);
    const uint64_t ip = permute(block, 64, kIp, 64);
    uint32_t l = static_cast<uint32_t>(ip >> 32), r = static_cast<uint32_t>(ip);
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = r;
        r = l ^ refF(r, ks[decrypt ? 15 - i : i]);
        l = t;
    }
    return permute((uint64_t(r) << 32) | l, 64, fp, 64);
}

uint64_t viaDesBlock(const uint8_t key[8], uint64_t block, uint16_t direction) {
    DesKeySchedule ks;
    desSetKey(ks, key, direction);
    uint32_t w[2] = {static_cast<uint32_t>(block >> 32), static_cast<uint32_t>(block)};
    desBlock(w, ks);
    return (uint64_t(w[0]) << 32) | w[1];
}

struct Kat {
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS 81 and NIST SP 800-17 / 800-20 (tables A.1 to A.4).
const Kat kKats[] = {
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // "Now is t"
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    // Variable plaintext, key 0101010101010101.
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "1000000000000000", "4BD388FF6CD81D4F"},
    {"0101010101010101", "0800000000000000", "20B9E767B2FB1456"},
    {"0101010101010101", "0400000000000000", "55579380D77138EF"},
    {"0101010101010101", "0200000000000000", "6CC5DEFAAF04512F"},
    {"0101010101010101", "0100000000000000", "0D9F279BA5D87260"},
    {"0101010101010101", "0080000000000000", "D9031B0271BD5A0A"},
    {"0101010101010101", "0040000000000000", "424250B37C3DD951"},
    {"0101010101010101", "0020000000000000", "B8061B7ECD9A21E5"},
    {"0101010101010101", "0010000000000000", "F15D0F286B65BD28"},
    {"0101010101010101", "0008000000000000", "ADD0CC8D6E5DEBA1"},
    {"0101010101010101", "0004000000000000", "E6D5F82752AD63D1"},
    {"0101010101010101", "0002000000000000", "ECBFE3BD3F591A5E"},
    {"0101010101010101", "0001000000000000", "F356834379D165CD"},
    {"0101010101010101", "0000800000000000", "2B9F982F20037FA9"},
    {"0101010101010101", "0000400000000000", "889DE068A16F0BE6"},
    {"0101010101010101", "0000200000000000", "E19E275D846A1298"},
    {"0101010101010101", "0000100000000000", "329A8ED523D71AEC"},
    {"0101010101010101", "0000080000000000", "E7FCE22557D23C97"},
    {"0101010101010101", "0000040000000000", "12A9F5817FF2D65D"},
    {"0101010101010101", "0000020000000000", "A484C3AD38DC9C19"},
    {"0101010101010101", "0000010000000000", "FBE00A8A1EF8AD72"},
    {"0101010101010101", "0000008000000000", "750D079407521363"},
    {"0101010101010101", "0000004000000000", "64FEED9C724C2FAF"},
    {"0101010101010101", "0000002000000000", "F02B263B328E2B60"},
    {"0101010101010101", "0000001000000000", "9D64555A9A10B852"},
    {"0101010101010101", "0000000800000000", "D106FF0BED5255D7"},
    {"0101010101010101", "0000000400000000", "E1652C6B138C64A5"},
    {"0101010101010101", "0000000200000000", "E428581186EC8F46"},
    {"0101010101010101", "0000000100000000", "AEB5F5EDE22D1A36"},
    {"0101010101010101", "0000000080000000", "E943D7568AEC0C5C"},
    {"0101010101010101", "0000000040000000", "DF98C8276F54B04B"},
    {"0101010101010101", "0000000020000000", "B160E4680F6C696F"},
    {"0101010101010101", "0000000010000000", "FA0752B07D9C4AB8"},
    {"0101010101010101", "0000000008000000", "CA3A2B036DBC8502"},
    {"0101010101010101", "0000000004000000", "5E0905517BB59BCF"},
    {"0101010101010101", "0000000002000000", "814EEB3B91D90726"},
    {"0101010101010101", "0000000001000000", "4D49DB1532919C9F"},
    {"0101010101010101", "0000000000800000", "25EB5FC3F8CF0621"},
    {"0101010101010101", "0000000000400000", "AB6A20C0620D1C6F"},
    {"0101010101010101", "0000000000200000", "79E90DBC98F92CCA"},
    {"0101010101010101", "0000000000100000", "866ECEDD8072BB0E"},
    {"0101010101010101", "0000000000080000", "8B54536F2F3E64A8"},
    {"0101010101010101", "0000000000040000", "EA51D3975595B86B"},
    {"0101010101010101", "0000000000020000", "CAFFC6AC4542DE31"},
    {"0101010101010101", "0000000000010000", "8DD45A2DDF90796C"},
    {"0101010101010101", "0000000000008000", "1029D55E880EC2D0"},
    {"0101010101010101", "0000000000004000", "5D86CB23639DBEA9"},
    {"0101010101010101", "0000000000002000", "1D1CA853AE7C0C5F"},
    {"0101010101010101", "0000000000001000", "CE332329248F3228"},
    {"0101010101010101", "0000000000000800", "8405D1ABE24FB942"},
    {"0101010101010101", "0000000000000400", "E643D78090CA4207"},
    {"0101010101010101", "0000000000000200", "48221B9937748A23"},
    {"0101010101010101", "0000000000000100", "DD7C0BBD61FAFD54"},
    {"0101010101010101", "0000000000000080", "2FBC291A570DB5C4"},
    {"0101010101010101", "0000000000000040", "E07C30D7E4E26E12"},
    {"0101010101010101", "0000000000000020", "0953E2258E8E90A1"},
    {"0101010101010101", "0000000000000010", "5B711BC4CEEBF2EE"},
    {"0101010101010101", "0000000000000008", "CC083F1E6D9E85F6"},
    {"0101010101010101", "0000000000000004", "D2FD8867D50D2DFE"},
    {"0101010101010101", "0000000000000002", "06E7EA22CE92708F"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    // Variable key, plaintext 0.
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
    {"1001010101010101", "0000000000000000", "D3746294CA6A6CF3"},
    {"0801010101010101", "0000000000000000", "809F5F873C1FD761"},
    {"0401010101010101", "0000000000000000", "C02FAFFEC989D1FC"},
    {"0201010101010101", "0000000000000000", "4615AA1D33E72F10"},
    {"0180010101010101", "0000000000000000", "2055123350C00858"},
    {"0140010101010101", "0000000000000000", "DF3B99D6577397C8"},
    {"0120010101010101", "0000000000000000", "31FE17369B5288C9"},
    {"0110010101010101", "0000000000000000", "DFDD3CC64DAE1642"},
    {"0108010101010101", "0000000000000000", "178C83CE2B399D94"},
    {"0104010101010101", "0000000000000000", "50F636324A9B7F80"},
    {"0102010101010101", "0000000000000000", "A8468EE3BC18F06D"},
    {"0101800101010101", "0000000000000000", "A2DC9E92FD3CDE92"},
    {"0101400101010101", "0000000000000000", "CAC09F797D031287"},
    {"0101200101010101", "0000000000000000", "90BA680B22AEB525"},
    {"0101100101010101", "0000000000000000", "CE7A24F350E280B6"},
    {"0101080101010101", "0000000000000000", "882BFF0AA01A0B87"},
    {"0101040101010101", "0000000000000000", "25610288924511C2"},
    {"0101020101010101", "0000000000000000", "C71516C29C75D170"},
    {"0101018001010101", "0000000000000000", "5199C29A52C9F059"},
    {"0101014001010101", "0000000000000000", "C22F0A294A71F29F"},
    {"0101012001010101", "0000000000000000", "EE371483714C02EA"},
    {"0101011001010101", "0000000000000000", "A81FBD448F9E522F"},
    {"0101010801010101", "0000000000000000", "4F644C92E192DFED"},
    {"0101010401010101", "0000000000000000", "1AFA9A66A6DF92AE"},
    {"0101010201010101", "0000000000000000", "B3C1CC715CB879D8"},
    {"0101010180010101", "0000000000000000", "19D032E64AB0BD8B"},
    {"0101010140010101", "0000000000000000", "3CFAA7A7DC8720DC"},
    {"0101010120010101", "0000000000000000", "B7265F7F447AC6F3"},
    {"0101010110010101", "0000000000000000", "9DB73B3C0D163F54"},
    {"0101010108010101", "0000000000000000", "8181B65BABF4A975"},
    {"0101010104010101", "0000000000000000", "93C9B64042EAA240"},
    {"0101010102010101", "0000000000000000", "5570530829705592"},
    {"0101010101800101", "0000000000000000", "8638809E878787A0"},
    {"0101010101400101", "0000000000000000", "41B9A79AF79AC208"},
    {"0101010101200101", "0000000000000000", "7A9BE42F2009A892"},
    {"0101010101100101", "0000000000000000", "29038D56BA6D2745"},
    {"0101010101080101", "0000000000000000", "5495C6ABF1E5DF51"},
    {"0101010101040101", "0000000000000000", "AE13DBD561488933"},
    {"0101010101020101", "0000000000000000", "024D1FFA8904E389"},
    {"0101010101018001", "0000000000000000", "D1399712F99BF02E"},
    {"0101010101014001", "0000000000000000", "14C1D7C1CFFEC79E"},
    {"0101010101012001", "0000000000000000", "1DE5279DAE3BED6F"},
    {"0101010101011001", "0000000000000000", "E941A33F85501303"},
    {"0101010101010801", "0000000000000000", "DA99DBBC9A03F379"},
    {"0101010101010401", "0000000000000000", "B7FC92F91D8E92E9"},
    {"0101010101010201", "0000000000000000", "AE8E5CAA3CA04E85"},
    {"0101010101010180", "0000000000000000", "9CC62DF43B6EED74"},
    {"0101010101010140", "0000000000000000", "D863DBB5C59A91A0"},
    {"0101010101010120", "0000000000000000", "A1AB2190545B91D7"},
    {"0101010101010110", "0000000000000000", "0875041E64C570F7"},
    {"0101010101010108", "0000000000000000", "5A594528BEBEF1CC"},
    {"0101010101010104", "0000000000000000", "FCDB3291DE21F0C0"},
    {"0101010101010102", "0000000000000000", "869EFD7F9F265A09"},
    // Permutation operation, plaintext 0.
    {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"1007103489988020", "0000000000000000", "0C0CC00C83EA48FD"},
    {"10071034C8980120", "0000000000000000", "83BC8EF3A6570183"},
    {"1046103489988020", "0000000000000000", "DF725DCAD94EA2E9"},
    {"1086911519190101", "0000000000000000", "E652B53B550BE8B0"},
    {"1086911519580101", "0000000000000000", "AF527120C485CBB0"},
    {"5107B01519580101", "0000000000000000", "0F04CE393DB926D5"},
    {"1007B01519190101", "0000000000000000", "C9F00FFC74079067"},
    {"3107915498080101", "0000000000000000", "7CFD82A593252B4E"},
    {"3107919498080101", "0000000000000000", "CB49A2F9E91363E3"},
    {"10079115B9080140", "0000000000000000", "00B588BE70D23F56"},
    {"3107911598080140", "0000000000000000", "406A9A6AB43399AE"},
    {"1007D01589980101", "0000000000000000", "6CB773611DCA9ADA"},
    {"9107911589980101", "0000000000000000", "67FD21C17DBB5D70"},
    {"9107D01589190101", "0000000000000000", "9592CB4110430787"},
    {"1007D01598980120", "0000000000000000", "A6B7FF68A318DDD3"},
    {"1007940498190101", "0000000000000000", "4D102196C914CA16"},
    {"0107910491190401", "0000000000000000", "2DFA9F4573594965"},
    {"0107910491190101", "0000000000000000", "B46604816C0E0774"},
    {"0107940491190401", "0000000000000000", "6E7E6221A4F34E87"},
    {"19079210981A0101", "0000000000000000", "AA85E74643233199"},
    {"1007911998190801", "0000000000000000", "2E5A19DB4D1962D6"},
    {"10079119981A0801", "0000000000000000", "23A866A809D30894"},
    {"1007921098190101", "0000000000000000", "D812D961F017D320"},
    {"100791159819010B", "0000000000000000", "055605816E58608F"},
    {"1004801598190101", "0000000000000000", "ABD88E8B1B7716F1"},
    {"1004801598190102", "0000000000000000", "537AC95BE69DA1E1"},
    {"1004801598190108", "0000000000000000", "AED0F6AE3C25CDD8"},
    {"1002911598100104", "0000000000000000", "B3E35A5EE53E7B8D"},
    {"1002911598190104", "0000000000000000", "61C79C71921A2EF8"},
    {"1002911598100201", "0000000000000000", "E2F5728F0995013C"},
    {"1002911698100101", "0000000000000000", "1AEAC39A61F0A464"},
    // Substitution tables.
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
    {"3849674C2602319E", "51454B582DDF440A", "7178876E01F19B2A"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "AF37FB421F8C4095"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "86A560F10EC6D85B"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "0CD3DA020021DC09"},
    {"43297FAD38E373FE", "762514B829BF486A", "EA676B2CB7DB2B7A"},
    {"07A7137045DA2A16", "3BDD119049372802", "DFD64A815CAF1A0F"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "5C513C9C4886C088"},
    {"37D06BB516CB7546", "164D5E404F275232", "0A2AEEAE3FF4AB77"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "EF1BF03E5DFA575A"},
    {"584023641ABA6176", "004BD6EF09176062", "88BF0DB6D70DEE56"},
    {"025816164629B007", "480D39006EE762F2", "A1F9915541020B56"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "6FBF1CAFCFFD0556"},
    {"4FB05E1515AB73A7", "072D43A077075292", "2F22E49BAB7CA1AC"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "5A6B612CC26CCE4A"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "5F4C038ED12B2E41"},
    {"1C587F1C13924FEF", "305532286D6F295A", "63FAC0D034D9F793"},
};

TEST(Des, KnownAnswersBothDirections) {
    for (const Kat& v : kKats) {
        SCOPED_TRACE(std::string(v.key) + " " + v.plain);
        const std::vector<uint8_t> key = fromHex(v.key);
        const uint64_t plain = load64(fromHex(v.plain).data());
        const uint64_t cipher = load64(fromHex(v.cipher).data());
        EXPECT_EQ(viaDesBlock(key.data(), plain, 0), cipher);
        EXPECT_EQ(viaDesBlock(key.data(), cipher, 1), plain);
        EXPECT_EQ(refDes(load64(key.data()), plain, false), cipher);
    }
}

TEST(Des, EcbOfSeveralBlocksMatchesPublishedText) {
    // FIPS 81, ECB example: "Now is the time for all ".
    const std::vector<uint8_t> key = fromHex("0123456789ABCDEF");
    uint8_t data[24];
    std::memcpy(data, "Now is the time for all ", 24);
    DesKeySchedule ks;
    desSetKey(ks, key.data(), kDesEncrypt);
    desEcb(data, 3, ks);
    EXPECT_EQ(toHex(data, 24), "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53");
    desSetKey(ks, key.data(), kDesDecrypt);
    desEcb(data, 3, ks);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 24), "Now is the time for all ");
}

TEST(Des, MatchesReferenceOnRandomInputs) {
    std::mt19937_64 rng(46);
    for (int i = 0; i < 2000; ++i) {
        uint8_t key[8];
        store64(key, rng());
        const uint64_t block = rng();
        const uint64_t c = viaDesBlock(key, block, 0);
        ASSERT_EQ(c, refDes(load64(key), block, false)) << toHex(key, 8);
        ASSERT_EQ(viaDesBlock(key, block, 1), refDes(load64(key), block, true)) << toHex(key, 8);
        ASSERT_EQ(viaDesBlock(key, c, 1), block) << toHex(key, 8);
    }
}

TEST(Des, ParityBitsAreIgnored) {
    std::mt19937_64 rng(3);
    for (int i = 0; i < 50; ++i) {
        uint8_t key[8];
        store64(key, rng());
        DesKeySchedule base;
        desSetKey(base, key, kDesEncrypt);
        for (int b = 0; b < 8; ++b) {
            uint8_t flipped[8];
            std::memcpy(flipped, key, 8);
            flipped[b] ^= 1;
            DesKeySchedule ks;
            desSetKey(ks, flipped, kDesEncrypt);
            ASSERT_EQ(std::memcmp(ks.words, base.words, sizeof base.words), 0) << b;
        }
    }
}

TEST(Des, OnlyDirectionOneDecrypts) {
    const std::vector<uint8_t> key = fromHex("0123456789ABCDEF");
    DesKeySchedule enc, dec;
    desSetKey(enc, key.data(), kDesEncrypt);
    desSetKey(dec, key.data(), kDesDecrypt);
    for (uint16_t direction : {2, 3, 0x100, 0xFFFF}) {
        DesKeySchedule ks;
        desSetKey(ks, key.data(), direction);
        EXPECT_EQ(std::memcmp(ks.words, enc.words, sizeof ks.words), 0) << direction;
    }
    EXPECT_NE(std::memcmp(dec.words, enc.words, sizeof dec.words), 0);
}

TEST(Des, ReadsOnlyEightKeyBytes) {
    // A long key's later bytes never reach the cipher.
    std::vector<uint8_t> longKey = fromHex("0123456789ABCDEF" "FFFFFFFFFFFFFFFF" "0000000000000000");
    std::vector<uint8_t> shortKey(longKey.begin(), longKey.begin() + 8);
    DesKeySchedule a, b;
    desSetKey(a, longKey.data(), kDesEncrypt);
    desSetKey(b, shortKey.data(), kDesEncrypt);
    EXPECT_EQ(std::memcmp(a.words, b.words, sizeof a.words), 0);
}

// The schedule words hold the PC-2 output of each round, cooked as the
// header describes, and in reverse round order for decryption.
TEST(Des, ScheduleLayout) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100; ++i) {
        uint8_t key[8];
        store64(key, rng());
        const std::vector<uint64_t> sub = refSubkeys(load64(key));
        DesKeySchedule enc, dec;
        desSetKey(enc, key, kDesEncrypt);
        desSetKey(dec, key, kDesDecrypt);
        for (int r = 0; r < 16; ++r) {
            auto group = [&](int g) { return static_cast<uint32_t>((sub[r] >> (42 - 6 * g)) & 63); };
            const uint32_t first = group(0) << 24 | group(2) << 16 | group(4) << 8 | group(6);
            const uint32_t second = group(1) << 24 | group(3) << 16 | group(5) << 8 | group(7);
            ASSERT_EQ(enc.words[2 * r], first) << r;
            ASSERT_EQ(enc.words[2 * r + 1], second) << r;
            ASSERT_EQ(dec.words[2 * (15 - r)], first) << r;
            ASSERT_EQ(dec.words[2 * (15 - r) + 1], second) << r;
        }
    }
}

// SP tables against the round function of the standard: with R held rotated
// left by one and the subkey cooked, the eight lookups give f(R, K), rotated.
TEST(Des, SpTablesFoldSboxesAndP) {
    const auto& sp = desTables::kSp.t;
    auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); };
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << ((32 - n) & 31)); };
    std::mt19937_64 rng(11);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t r = static_cast<uint32_t>(rng());
        const uint64_t k = rng() & 0xFFFFFFFFFFFFull;
        auto group = [&](int g) { return static_cast<uint32_t>((k >> (42 - 6 * g)) & 63); };
        const uint32_t k0 = group(0) << 24 | group(2) << 16 | group(4) << 8 | group(6);
        const uint32_t k1 = group(1) << 24 | group(3) << 16 | group(5) << 8 | group(7);
        const uint32_t rr = rotl(r, 1);
        uint32_t w = rotr(rr, 4) ^ k0;
        uint32_t f = sp[0][(w >> 24) & 63] | sp[2][(w >> 16) & 63] | sp[4][(w >> 8) & 63] | sp[6][w & 63];
        w = rr ^ k1;
        f |= sp[1][(w >> 24) & 63] | sp[3][(w >> 16) & 63] | sp[5][(w >> 8) & 63] | sp[7][w & 63];
        ASSERT_EQ(f, rotl(refF(r, k), 1)) << i;
    }
    // Each entry is four output bits of its S-box, none shared with another box.
    for (int box = 0; box < 8; ++box) {
        uint32_t used = 0;
        for (int x = 0; x < 64; ++x) used |= sp[box][x];
        EXPECT_EQ(__builtin_popcount(used), 4) << box;
        for (int other = 0; other < box; ++other) {
            uint32_t otherUsed = 0;
            for (int x = 0; x < 64; ++x) otherUsed |= sp[other][x];
            EXPECT_EQ(used & otherUsed, 0u) << box << " " << other;
        }
    }
}

TEST(Des, EcbMatchesBlockByBlock) {
    std::mt19937_64 rng(5);
    for (uint16_t direction : {0, 1}) {
        // Short runs, and long ones in whole and partial passes of the
        // bitsliced cipher.
        for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 63, 64, 65, 255, 256, 257, 700}) {
            uint8_t key[8];
            store64(key, rng());
            DesKeySchedule ks;
            desSetKey(ks, key, direction);
            // One byte of offset: the data of a cell is not aligned.
            std::vector<uint8_t> buf(8 * n + 9);
            for (auto& b : buf) b = static_cast<uint8_t>(rng());
            std::vector<uint8_t> expect = buf;
            for (size_t j = 0; j < n; ++j) {
                uint8_t* p = expect.data() + 1 + 8 * j;
                const uint64_t v = load64(p);
                uint32_t w[2] = {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
                desBlock(w, ks);
                store64(p, (uint64_t(w[0]) << 32) | w[1]);
            }
            desEcb(buf.data() + 1, n, ks);
            ASSERT_EQ(toHex(buf), toHex(expect)) << n << " blocks, direction " << direction;
        }
    }
}

TEST(Des, EqualBlocksGiveEqualResults) {
    const std::vector<uint8_t> key = fromHex("133457799BBCDFF1");
    DesKeySchedule ks;
    desSetKey(ks, key.data(), kDesEncrypt);
    uint8_t data[40];
    for (int j = 0; j < 5; ++j) std::memcpy(data + 8 * j, "abcdefgh", 8);
    desEcb(data, 5, ks);
    for (int j = 1; j < 5; ++j) EXPECT_EQ(std::memcmp(data, data + 8 * j, 8), 0) << j;
}

}  // namespace
