// pelorium split and pelorium run must agree about which files are
// compressed: a file the run would read decompressed is one the cutter
// refuses (offsets in compressed bytes mean nothing), and no other.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "host/base/Compression.h"
#include "host/csv/TableCutter.h"

namespace {

struct MagicCase {
    const char* label;
    std::string head;
};
void PrintTo(const MagicCase& c, std::ostream* os) { *os << c.label; }

class CutterCompression : public ::testing::TestWithParam<MagicCase> {};

TEST_P(CutterCompression, RefusesWhatTheRunReadsDecompressed) {
    const std::string bytes = GetParam().head + "a,b\n1,2\n";
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fflush(file), 0);
    const int fd = ::fileno(file);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);

    const Compression kind = compressionOfBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const CutResult result = cutTable(fd, CutPlan{0, 2}, ',', [](const TableCut&) { return true; });
    std::fclose(file);
    if (kind == Compression::None) {
        EXPECT_EQ(result.end, CutEnd::Done);
    } else {
        EXPECT_EQ(result.end, CutEnd::Compressed);
        EXPECT_STREQ(result.format, compressionName(kind));
    }
}

std::string skippable(unsigned nibble) {
    return std::string{static_cast<char>(0x50 | nibble), 0x2a, 0x4d, 0x18};
}

INSTANTIATE_TEST_SUITE_P(
    Engine, CutterCompression,
    ::testing::Values(MagicCase{"plain", ""}, MagicCase{"gzip", "\x1f\x8b\x08"},
                      MagicCase{"zstd_frame", "\x28\xb5\x2f\xfd"}, MagicCase{"zstd_skippable_first", skippable(0)},
                      MagicCase{"zstd_skippable_last", skippable(15)},
                      // Near misses are tables.
                      MagicCase{"gzip_first_byte_only", "\x1f,"}, MagicCase{"skippable_wrong_high_nibble", "\x60\x2a\x4d\x18"}),
    [](const ::testing::TestParamInfo<MagicCase>& info) { return std::string(info.param.label); });

TEST(CutterCompression, NamesEachFormatOnce) {
    EXPECT_STREQ(compressionName(Compression::Gzip), "gzip");
    EXPECT_STREQ(compressionName(Compression::Zstd), "zstd");
    EXPECT_STREQ(compressionName(Compression::None), "");
}

} // namespace
