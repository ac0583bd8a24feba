// Tables with a byte-order mark, and gzip and zstd tables: read whatever their
// name (standard input too), written by the output's name, and a damaged
// stream refused with nothing written. The compressed fixtures and the check
// of what pelorium compresses use zlib and libzstd directly.
#include <vector>
#include <zlib.h>
#include <zstd.h>

#include "Codecs.h"
#include "Pelorium.h"

namespace {

const QByteArray kKey = QByteArray::fromHex("133457799BBCDFF1");
const QByteArray kEncrypt = "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='name'/></Encrypt>\n";
const QByteArray kDecrypt =
    "<Encrypt version='2.51' jobIsToEncrypt='0' fileNameKey='k.pelorium_key'><column name='name'/></Encrypt>\n";
const QByteArray kBom = "\xEF\xBB\xBF";

QByteArray table(int rows) {
    QByteArray t = "name,age\n";
    for (int i = 0; i < rows; ++i) t += "person " + QByteArray::number(i) + "," + QByteArray::number(i % 90) + "\n";
    return t;
}

QByteArray gunzip(const QByteArray& bytes) {
    int rc = Z_OK;
    size_t left = 0;
    const QByteArray out = gunzipUntilFault(bytes, &rc, &left);
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(left, 0u); // one member, nothing after it
    return out;
}

QByteArray unzstd(const QByteArray& bytes) {
    ZSTD_DStream* stream = ZSTD_createDStream();
    QByteArray out;
    std::vector<char> buffer(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{bytes.constData(), static_cast<size_t>(bytes.size()), 0};
    size_t rc = 1;
    while (in.pos < in.size || rc != 0) {
        ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
        rc = ZSTD_decompressStream(stream, &o, &in);
        if (ZSTD_isError(rc)) {
            ADD_FAILURE() << ZSTD_getErrorName(rc);
            break;
        }
        out.append(buffer.data(), static_cast<int>(o.pos));
        if (o.pos == 0 && in.pos == in.size && rc != 0) {
            ADD_FAILURE() << "the zstd stream ends early";
            break;
        }
    }
    ZSTD_freeDStream(stream);
    return out;
}

class TableFormats : public ::testing::Test {
protected:
    void SetUp() override {
        p.writeKey();
        p.write("enc.xml", kEncrypt);
        p.write("dec.xml", kDecrypt);
        p.write("plain.csv", plain);
        const Result r = p.run({"run", "enc.xml", "plain.csv", "-o", "expected.csv"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        expected = p.read("expected.csv");
        ASSERT_NE(expected, plain);
    }
    Pelorium p;
    const QByteArray plain = table(5000);
    QByteArray expected;
};

TEST_F(TableFormats, AByteOrderMarkIsNoPartOfTheFirstNameAndIsKept) {
    p.write("bom.csv", kBom + plain);
    // The first column, "name", is found and encrypted.
    Result r = p.run({"run", "enc.xml", "bom.csv", "-o", "enc.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(p.read("enc.csv"), kBom + expected);
    r = p.run({"run", "enc.xml", "-"}, kBom + plain);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, kBom + expected);
    // And back.
    r = p.run({"run", "dec.xml", "enc.csv"});
    EXPECT_EQ(r.out, kBom + plain);
    // A header line alone keeps it too; a table without one gets none.
    p.write("header.csv", kBom + "name,age\n");
    EXPECT_EQ(p.run({"run", "enc.xml", "header.csv"}).out, kBom + "name,age\n");
    EXPECT_EQ(p.run({"run", "enc.xml", "plain.csv"}).out, expected);
}

TEST_F(TableFormats, CompressedInputsAreReadWhateverTheirName) {
    struct Input {
        const char* name;
        QByteArray bytes;
    };
    const QByteArray half = plain.left(plain.indexOf("person 2500"));
    for (const Input& in : {Input{"t.csv.gz", gzip(plain)}, Input{"t.csv.zst", zstd(plain)},
                            Input{"gzip-named.csv", gzip(plain)}, Input{"zstd-named.csv", zstd(plain)},
                            // gzip -c a b > ab.gz; zstd frames one after the other
                            Input{"members.gz", gzip(half) + gzip(plain.mid(half.size()))},
                            Input{"frames.zst", zstd(half) + zstd(plain.mid(half.size()))}}) {
        SCOPED_TRACE(in.name);
        p.write(in.name, in.bytes);
        Result r = p.run({"run", "enc.xml", in.name, "-o", "out.csv"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(p.read("out.csv"), expected);
        r = p.run({"run", "enc.xml", "-"}, in.bytes);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, expected);
    }
    // A byte-order mark inside the compressed bytes counts as one.
    p.write("bom.csv.gz", gzip(kBom + plain));
    EXPECT_EQ(p.run({"run", "enc.xml", "bom.csv.gz"}).out, kBom + expected);
}

TEST_F(TableFormats, OutputsNamedGzOrZstAreCompressed) {
    p.write("bom.csv", kBom + plain);
    for (const char* name : {"out.csv.gz", "out.csv.zst"}) {
        SCOPED_TRACE(name);
        Result r = p.run({"run", "enc.xml", "bom.csv", "-o", name});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray stored = p.read(name);
        const bool isGzip = QByteArray(name).endsWith(".gz");
        EXPECT_EQ(isGzip ? gunzip(stored) : unzstd(stored), kBom + expected);
        EXPECT_LT(stored.size(), expected.size() / 2);
        // Read back compressed, decrypted to the clear table.
        r = p.run({"run", "dec.xml", name});
        EXPECT_EQ(r.out, kBom + plain);
    }
    // Replaced only by a whole new stream, as a plain output is.
    const QByteArray before = p.read("out.csv.gz");
    p.write("bad.csv", plain + "\"unterminated\n");
    EXPECT_EQ(p.run({"run", "enc.xml", "bad.csv", "-o", "out.csv.gz"}).exitCode, 2);
    EXPECT_EQ(p.read("out.csv.gz"), before);
}

TEST_F(TableFormats, DamagedStreamsAreRefusedWithNothingWritten) {
    struct Damaged {
        const char* label;
        QByteArray bytes;
        const char* message;
    };
    QByteArray flipped = gzip(plain);
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    QByteArray flippedZstd = zstd(plain);
    flippedZstd[flippedZstd.size() / 2] = static_cast<char>(flippedZstd[flippedZstd.size() / 2] ^ 0x55);
    const QByteArray gz = gzip(plain), zs = zstd(plain);
    for (const Damaged& d :
         {Damaged{"gzip_cut_in_the_middle", gz.left(gz.size() / 2), "damaged compressed data: unexpected end of data"},
          Damaged{"gzip_without_its_trailer", gz.left(gz.size() - 4), "damaged compressed data: unexpected end of data"},
          Damaged{"gzip_flipped_byte", flipped, "damaged compressed data: "},
          Damaged{"gzip_then_garbage", gz + "garbage",
                  "damaged compressed data: bytes after the end of the compressed data"},
          Damaged{"zstd_cut_in_the_middle", zs.left(zs.size() / 2), "damaged compressed data: unexpected end of data"},
          Damaged{"zstd_without_its_last_byte", zs.left(zs.size() - 1), "damaged compressed data: "},
          Damaged{"zstd_flipped_byte", flippedZstd, "damaged compressed data: "},
          Damaged{"zstd_then_garbage", zs + "garbage", "damaged compressed data: "}}) {
        SCOPED_TRACE(d.label);
        p.write("in.csv.gz", d.bytes);
        p.write("out.csv", "old\n");
        const QMap<QString, QByteArray> before = folderSnapshot(p.dir.path());
        Result r = p.run({"run", "enc.xml", "in.csv.gz", "-o", "out.csv"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.startsWith(QByteArray("pelorium run: in.csv.gz: ") + d.message)) << r.err.toStdString();
        EXPECT_EQ(lines(r.err).size(), 1) << r.err.toStdString();
        EXPECT_EQ(folderSnapshot(p.dir.path()), before);
        r = p.run({"run", "enc.xml", "-", "-o", "out.csv"}, d.bytes);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.startsWith(QByteArray("pelorium run: standard input: ") + d.message)) << r.err.toStdString();
        EXPECT_EQ(folderSnapshot(p.dir.path()), before);
    }
}

} // namespace
