// A table whose reading fails part way (a damaged or truncated compressed
// stream, a read error of the device): every thread count writes exactly the
// rows of the records read in full before the fault, then stops with the same
// message and exit status. What "read in full" is comes from zlib and libzstd
// themselves: all they decode before they fail, cut after its last record.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>
#include <zstd.h>

#include "Codecs.h"
#include "Pelorium.h"

namespace {

const QByteArray kEncrypt =
    "<Encrypt version='2.51' fileNameKey='k.pelorium_key' extractLength='1'><column name='name'/></Encrypt>\n";

// Many chunks' worth, without quotes: a record ends at every line end.
QByteArray table() {
    QByteArray t = "id,name,note\n";
    for (int i = 0; i < 60000; ++i)
        t += QByteArray::number(i) + ",name " + QByteArray::number(i * 7919 % 100003) + ",n" + QByteArray::number(i % 13) + "\n";
    return t;
}

// A byte at a time: every call that fails has nothing of its own to hand out
// (libzstd does not say what a failing call wrote).
QByteArray unzstdUntilFault(const QByteArray& bytes) {
    ZSTD_DStream* stream = ZSTD_createDStream();
    QByteArray out;
    std::vector<char> buffer(4 * ZSTD_DStreamOutSize());
    for (int at = 0; at < bytes.size(); ++at) {
        ZSTD_inBuffer in{bytes.constData() + at, 1, 0};
        ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
        if (ZSTD_isError(ZSTD_decompressStream(stream, &o, &in))) break;
        out.append(buffer.data(), static_cast<int>(o.pos));
    }
    ZSTD_freeDStream(stream);
    return out;
}

QByteArray wholeRecords(const QByteArray& text) {
    return text.left(text.lastIndexOf('\n') + 1);
}

struct DamageCase {
    const char* label;
    std::function<QByteArray(const QByteArray& plain)> stored; // the damaged file
    std::function<QByteArray(const QByteArray& stored)> decoded; // what its codec gives before the fault
    const char* message; // after "pelorium run: in.csv.x: "
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

class RunDamagedInput : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RunDamagedInput, EveryThreadCountWritesTheRowsReadInFull) {
    const DamageCase& t = GetParam();
    Pelorium p;
    p.writeKey();
    p.write("a.xml", kEncrypt);
    const QByteArray plain = table();
    const QByteArray stored = t.stored(plain);
    p.write("in.csv.x", stored);
    const QByteArray decoded = t.decoded(stored);
    ASSERT_TRUE(plain.startsWith(decoded));
    ASSERT_LT(decoded.size(), plain.size() + 1);
    p.write("before.csv", wholeRecords(decoded));
    const Result expected = p.run({"run", "a.xml", "before.csv", "--threads", "1"});
    ASSERT_EQ(expected.exitCode, 0) << expected.err.toStdString();

    for (const char* threads : {"1", "4", "15"}) {
        SCOPED_TRACE(threads);
        const Result r = p.run({"run", "a.xml", "in.csv.x", "--threads", threads});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "pelorium run: in.csv.x: " + QByteArray(t.message) + "\n");
        EXPECT_EQ(csvRecords(r.out), csvRecords(expected.out));
        EXPECT_TRUE(r.out == expected.out) << "not exactly the rows read in full before the fault";
    }
}

QByteArray flipped(QByteArray bytes, int at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    App, RunDamagedInput,
    ::testing::Values(
        // The length at its end cut off: every byte of the table decodes.
        DamageCase{"gzip_without_its_last_four_bytes", [](const QByteArray& b) { return gzip(b).chopped(4); },
                   [](const QByteArray& z) { return gunzipUntilFault(z); }, "damaged compressed data: unexpected end of data (the file may be truncated)"},
        DamageCase{"gzip_cut_in_the_middle", [](const QByteArray& b) { const QByteArray z = gzip(b); return z.left(z.size() * 3 / 5); },
                   [](const QByteArray& z) { return gunzipUntilFault(z); }, "damaged compressed data: unexpected end of data (the file may be truncated)"},
        DamageCase{"gzip_bad_crc", [](const QByteArray& b) { const QByteArray z = gzip(b); return flipped(z, z.size() - 6); },
                   [](const QByteArray& z) { return gunzipUntilFault(z); }, "damaged compressed data: incorrect data check"},
        DamageCase{"gzip_zero_padding", [](const QByteArray& b) { return gzip(b) + QByteArray(1000, '\0'); },
                   [](const QByteArray& z) { return gunzipUntilFault(z); }, "damaged compressed data: bytes after the end of the compressed data"},
        DamageCase{"zstd_cut_in_the_middle", [](const QByteArray& b) { const QByteArray z = zstd(b); return z.left(z.size() / 2); },
                   unzstdUntilFault, "damaged compressed data: unexpected end of data (the file may be truncated)"},
        DamageCase{"zstd_bad_checksum", [](const QByteArray& b) { const QByteArray z = zstd(b); return flipped(z, z.size() - 2); },
                   unzstdUntilFault, "damaged compressed data: Restored data doesn't match checksum"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.label); });

// A device that fails: a pseudo-terminal's master side reads EIO once its
// other side is closed, after the bytes written before. The last record has
// no line end: it was not read in full.
TEST(RunDamagedInput, AReadErrorOfTheDeviceKeepsTheRowsBeforeIt) {
    Pelorium p;
    p.writeKey();
    p.write("a.xml", kEncrypt);
    const QByteArray plain = table();
    p.write("before.csv", plain);
    const Result expected = p.run({"run", "a.xml", "before.csv", "--threads", "1"});
    ASSERT_EQ(expected.exitCode, 0) << expected.err.toStdString();

    for (const char* threads : {"1", "4", "15"}) {
        SCOPED_TRACE(threads);
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios raw{};
        ASSERT_EQ(::tcgetattr(slave, &raw), 0);
        ::cfmakeraw(&raw);
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
        // Only the master goes to the program (as descriptor 9); the writer
        // here holds the only slave.
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        ASSERT_EQ(::dup2(master, 9), 9);
        ::close(master);
        std::thread writer([slave, &plain] {
            const QByteArray bytes = plain + "60000,cut sho";
            for (int at = 0; at < bytes.size();) {
                const ssize_t n = ::write(slave, bytes.constData() + at, static_cast<size_t>(bytes.size() - at));
                if (n <= 0) break;
                at += static_cast<int>(n);
            }
            ::close(slave);
        });
        const Result r = p.runShell("", {"run", "a.xml", "-", "--threads", threads}, "<&9");
        ::close(9); // a writer still waiting gets its EIO now
        writer.join();
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "pelorium run: standard input: read error: Input/output error\n");
        EXPECT_EQ(csvRecords(r.out), csvRecords(expected.out));
        EXPECT_TRUE(r.out == expected.out) << "not exactly the rows read in full before the fault";
    }
}

} // namespace
