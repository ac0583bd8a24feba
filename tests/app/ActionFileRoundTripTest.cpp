// The action's contract as a user meets it: what `pelorium new` writes,
// `pelorium run` reads (a column name may hold any character a table's header
// can hold); key texts taken the same way by every command; the key file as
// the run names it.
#include "Pelorium.h"

namespace {

// Not QString::fromUcs4, which takes a U+FEFF for a byte-order mark.
QString character(uint cp) {
    if (cp < 0x10000) return QString(QChar(static_cast<ushort>(cp)));
    return QString(QChar(QChar::highSurrogate(cp))) + QChar(QChar::lowSurrogate(cp));
}

// A code point of each kind a header can hold (UTF-8 has no lone
// surrogates; an argument has no U+0000).
const uint kKinds[] = {
    0x1,    0x8,    0x9,    0xA,    0xB,    0xC,     0xD,     0x1B,    0x1F,     0x20, 0x22, 0x26, 0x27, 0x2C, 0x3C,
    0x7F,   0x85,   0x9F,   0xA0,   0xE9,   0x300,   0x2028,  0xE000,  0xFDD0,   0xFDEF, 0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF,
    0x10000, 0x1F600, 0x1FFFE, 0x10FFFF,
};

// As the writer writes a field: quoted where a reader would split it.
QByteArray csvField(const QString& text) {
    QByteArray bytes = text.toUtf8();
    const bool quoted = bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r');
    return quoted ? '"' + bytes.replace('"', "\"\"") + '"' : bytes;
}

TEST(ActionFileRoundTrip, EveryCharacterOfAHeaderNamesAColumn) {
    Pelorium p;
    p.writeKey();
    for (uint cp : kKinds) {
        const QString c = character(cp);
        for (const QString& name : {c, QStringLiteral("x") + c + QStringLiteral("y")}) {
            SCOPED_TRACE("U+" + QString::number(cp, 16).toStdString() + " in '" + name.toStdString() + "'");
            Result r = p.run({"new", "a.xml", "--force", "--key-file", "k.pelorium_key", "--column", name, "--prefix",
                              "--prefix-name", c});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            p.write("in.csv", "n," + csvField(name) + "\n1,abc\n");
            r = p.run({"run", "a.xml", "in.csv"});
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(r.out, "n," + csvField(name) + "," + csvField(c + name) + "\n1,XBOp1fsopLY=,abc\n");
        }
    }
}

// A surrogate without its partner, which only a character reference can put
// in an action file, is written as U+FFFD, as a table's cells write it.
TEST(ActionFileRoundTrip, ALoneSurrogateLeavesAsTheReplacementCharacter) {
    Pelorium p;
    p.writeKey();
    // A prefix of one unit cuts the pair of U+1F600.
    p.write("a.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key' extractPrefix='1' prefixLength='1' "
                     "colNameForPrefix='&#xD83D;'><column name='n'/></Encrypt>");
    p.write("in.csv", "n\n\xF0\x9F\x98\x80\n");
    Result r = p.run({"run", "a.xml", "in.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> out = lines(r.out);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0], "n,\xEF\xBF\xBDn");
    EXPECT_TRUE(out[1].endsWith(",\xEF\xBF\xBD")) << r.out.toStdString();
    p.write("b.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='&#xD800;x'/></Encrypt>");
    r = p.run({"run", "b.xml", "in.csv"});
    EXPECT_EQ(r.exitCode, 1);
    // The host's hint comes of what the action reported, not of its words.
    EXPECT_EQ(r.err, "ERROR: column '\xEF\xBF\xBDx' not found.\npelorium run: the table's columns are 'n'\n");
}

} // namespace

namespace {

// new and key check take a key text the same way: one a run would read
// otherwise than it stands ("=" inside, a dangling digit) is refused by both.
TEST(KeyText, NewRefusesWhatKeyCheckRefuses) {
    Pelorium p;
    for (const char* text : {"ASNF=Z4mrze8", "ASNFZ4mrze8===", "ASNFZ4mrze8=A", "ASNFZ4mr*ze8="}) {
        SCOPED_TRACE(text);
        Result r = p.run({"new", "a.xml", "--key-string", text, "--column", "a"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "pelorium new: --key-string: not the Base64 text of a key of 8 or 24 bytes\n"
                         "Try 'pelorium new --help'.\n");
        EXPECT_EQ(p.run({"key", "check", "--key-string", text}).exitCode, 2);
    }
    EXPECT_EQ(p.files(), QStringList());
    EXPECT_EQ(p.run({"new", "a.xml", "--key-string", " ASNF Z4mr\nze8= ", "--column", "a"}).exitCode, 0);
}

// The key file a run reads is no output, also where its name takes a
// variable.
TEST(RunKeyFileAsOutput, ANameWithAVariableIsExpandedAsTheRunExpandsIt) {
    Pelorium p;
    p.writeKey();
    p.write("a.xml", "<Encrypt version='2.51' fileNameKey='${PELORIUM_TEST_KEY}'><column name='n'/></Encrypt>");
    p.write("in.csv", "n\nabc\n");
    Result r = p.run({"run", "a.xml", "in.csv", "-o", "k.pelorium_key"}, {}, {"PELORIUM_TEST_KEY=k.pelorium_key"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "pelorium run: k.pelorium_key: the output would overwrite the action's key file\n");
    EXPECT_EQ(p.read("k.pelorium_key"), QByteArray::fromHex("133457799BBCDFF1"));
    r = p.run({"run", "a.xml", "in.csv", "-o", "out.csv"}, {}, {"PELORIUM_TEST_KEY=k.pelorium_key"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

} // namespace
