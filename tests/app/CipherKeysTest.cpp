// A key belongs to one cipher, and its check value covers all of it: a
// half-changed AES-SIV key is refused, a value stored by an earlier version
// still runs with a warning; a DES action takes no AES-SIV key, and one that
// has such a key already runs as before, warned of; AES-SIV takes only the
// canonical text of its values; clear prefixes beside it are warned of; its
// portable engine gives the same bytes.
#include "Pelorium.h"

namespace {

const QByteArray kTable = "id,name,email\n"
                          "1,Zoë Müller,zoe@example.org\n"
                          "2,,\"\"\n"
                          "3,田中 美咲,tanaka@example.jp\n";

// The same key with its second (CTR) half zeroed.
QByteArray halfZeroed(QByteArray key) {
    for (int i = key.size() / 2; i < key.size(); ++i) key[i] = 0;
    return key;
}

QByteArray element(const char* attributes) {
    return QByteArray("<Encrypt version='2.51' ") + attributes + "><column name='name'/><column name='email'/></Encrypt>\n";
}

Result newAction(const Pelorium& p, const QStringList& options) {
    return p.run(QStringList{"new", "a.xml", "--force", "--column", "name", "--column", "email"} << options);
}

// ---- The check value covers the whole key

TEST(CheckValue, AnAesSivKeyWithAnotherSecondHalfHasAnotherValue) {
    Pelorium p;
    p.write("k", countingKey());
    p.write("half", halfZeroed(countingKey()));
    p.write("k32", countingKey(32));
    p.write("half32", halfZeroed(countingKey(32)));
    EXPECT_NE(p.run({"key", "check", "k"}).out, p.run({"key", "check", "half"}).out);
    EXPECT_NE(p.run({"key", "check", "k32"}).out, p.run({"key", "check", "half32"}).out);
    EXPECT_EQ(p.run({"key", "check", "k"}).out, "700B4C\n");
}

// The reproduction: an action made with the key, the key file's second half
// changed, a run refused before anything is written.
TEST(CheckValue, ARunRefusesTheKeyWithAnotherSecondHalf) {
    Pelorium p;
    p.write("k", countingKey());
    p.write("in.csv", kTable);
    ASSERT_EQ(newAction(p, {"--cipher", "aes-siv", "--key-file", "k"}).exitCode, 0);
    EXPECT_TRUE(p.read("a.xml").contains("keyCheck='700B4C'")) << p.read("a.xml").toStdString();
    p.write("k", halfZeroed(countingKey()));
    p.write("out.csv", "old\n");
    const Result r = p.run({"run", "a.xml", "in.csv", "-o", "out.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("this is not the key the action was made with")) << r.err.toStdString();
    EXPECT_EQ(p.read("out.csv"), "old\n");
}

// A typo late in a key's text changes the CTR half only; a key string of
// ${NAME} is compared as a key file is.
TEST(CheckValue, ATypoLateInAKeyTextIsRefused) {
    Pelorium p;
    p.write("in.csv", kTable);
    const QString text = QString::fromLatin1(countingKey().toBase64());
    QString typo = text;
    typo[84] = typo[84] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    Result r = p.run({"new", "a.xml", "--force", "--column", "name", "--cipher", "aes-siv", "--key-string", "${K}"},
                     {}, {"K=" + text});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = p.run({"run", "a.xml", "in.csv"}, {}, {"K=" + typo});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(p.run({"run", "a.xml", "in.csv"}, {}, {"K=" + text}).exitCode, 0);
}

// A file of version 2.51 stores the earlier value: it runs, with one
// warning that says what to store instead; the output is the same.
TEST(CheckValue, AValueOfAnEarlierVersionRunsWithAWarning) {
    Pelorium p;
    p.write("k", countingKey());
    p.write("in.csv", kTable);
    p.write("old.xml", element("fileNameKey='k' cipher='aes-siv' keyCheck='713A6D'"));
    p.write("none.xml", element("fileNameKey='k' cipher='aes-siv'"));
    const Result old = p.run({"run", "old.xml", "in.csv"});
    const Result none = p.run({"run", "none.xml", "in.csv"});
    EXPECT_EQ(old.exitCode, 0) << old.err.toStdString();
    EXPECT_EQ(old.out, none.out);
    EXPECT_EQ(old.err, "pelorium run: warning: the action's keyCheck 713A6D is the check value an earlier version "
                       "made of an AES-SIV key, which covers only half of the key; store its check value 700B4C "
                       "instead (keyCheck='700B4C', which Save in `pelorium edit` writes)\n");
    // Another key is still another key (the earlier value tells those whose
    // first half differs, which is what the warning says).
    p.write("k", countingKey(64).mid(1) + '\0');
    EXPECT_EQ(p.run({"run", "old.xml", "in.csv"}).exitCode, 1);
}

// ---- A key belongs to one cipher

TEST(OneCipher, NewRefusesAnotherCiphersKey) {
    Pelorium p;
    p.write("k64", countingKey());
    p.write("k32", countingKey(32));
    p.write("k16", countingKey(16));
    p.write("k8", countingKey(8));
    const struct {
        QStringList options;
        const char* message;
    } table[] = {
        {{"--key-file", "k64"}, "--key-file k64: 64 bytes: this is an AES-SIV key: add --cipher aes-siv"},
        {{"--key-file", "k32"}, "--key-file k32: 32 bytes: this is an AES-SIV key: add --cipher aes-siv"},
        {{"--key-file", "k16"}, "--key-file k16: 16 bytes, not a DES key (8 or 24 bytes; `pelorium key new` makes one)"},
        {{"--key-string", QString::fromLatin1(countingKey().toBase64())},
         "--key-string: 64 bytes: this is an AES-SIV key: add --cipher aes-siv"},
        {{"--cipher", "aes-siv", "--key-file", "k8"}, "--key-file k8: 8 bytes: this is a DES key: add --cipher des"},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.message);
        const Result r = p.run(QStringList{"new", "d.xml", "--column", "v"} << t.options);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "pelorium new: " + QByteArray(t.message) + "\nTry 'pelorium new --help'.\n");
        EXPECT_FALSE(p.files().contains(QStringLiteral("d.xml")));
    }
    EXPECT_EQ(p.run({"new", "d.xml", "--column", "v", "--key-file", "k8"}).exitCode, 0);
    EXPECT_EQ(p.run({"new", "s.xml", "--column", "v", "--cipher", "aes-siv", "--key-file", "k32"}).exitCode, 0);
}

// An action made before runs as it did, with the first 8 bytes of the key
// as its DES key, after one line that names the size.
TEST(OneCipher, AnExistingDesActionWithAnAesSivKeyRunsWarned) {
    Pelorium p;
    p.write("k64", countingKey());
    p.write("k8", countingKey(8));
    p.write("in.csv", kTable);
    p.write("des.xml", element("fileNameKey='k64'"));
    p.write("des8.xml", element("fileNameKey='k8'"));
    const Result r = p.run({"run", "des.xml", "in.csv"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, p.run({"run", "des8.xml", "in.csv"}).out);
    EXPECT_EQ(r.err, "pelorium run: warning: the key file " + p.path("k64").toUtf8() +
                         " holds 64 bytes, where a DES key has 8 or 24: its first 8 bytes are the key; it looks like "
                         "an AES-SIV key, for an action with cipher='aes-siv'\n");
}

// Decrypting AES-SIV values with a DES action: the hint names the cipher.
TEST(OneCipher, DecryptingWithTheCipherForgottenNamesIt) {
    Pelorium p;
    p.write("k64", countingKey());
    QByteArray table = "id,name\n";
    for (int i = 0; i < 60; ++i) table += QByteArray::number(i) + ",person number " + QByteArray::number(i) + "\n";
    p.write("in.csv", table);
    p.write("enc.xml", "<Encrypt version='2.51' fileNameKey='k64' cipher='aes-siv'><column name='name'/></Encrypt>\n");
    p.write("dec.xml", "<Encrypt version='2.51' jobIsToEncrypt='0' fileNameKey='k64'><column name='name'/></Encrypt>\n");
    const Result enc = p.run({"run", "enc.xml", "in.csv", "-o", "enc.csv"});
    ASSERT_EQ(enc.exitCode, 0) << enc.err.toStdString();
    const Result r = p.run({"run", "dec.xml", "enc.csv"});
    const QList<QByteArray> said = lines(r.err);
    ASSERT_GE(said.size(), 3);
    EXPECT_TRUE(said[1].startsWith("pelorium run: ") && said[1].contains("the key is probably not the one"))
        << r.err.toStdString();
    EXPECT_EQ(said[2], "pelorium run: the values are not DES values (Base64 of whole 8-byte blocks): the table may "
                       "be encrypted with AES-SIV (cipher='aes-siv')");
}

// ---- AES-SIV takes only the canonical text of its values

TEST(SivText, OnlyTheCanonicalTextOfAValueDecrypts) {
    Pelorium p;
    p.write("k", countingKey());
    p.write("in.csv", "id,name\n1,Zoë Müller\n2,abcd\n");
    p.write("enc.xml", "<Encrypt version='2.51' fileNameKey='k' cipher='aes-siv'><column name='name'/></Encrypt>\n");
    p.write("dec.xml",
            "<Encrypt version='2.51' jobIsToEncrypt='0' fileNameKey='k' cipher='aes-siv'><column name='name'/></Encrypt>\n");
    const Result enc = p.run({"run", "enc.xml", "in.csv"});
    ASSERT_EQ(enc.exitCode, 0);
    const QByteArray first = lines(enc.out)[1].split(',')[1];   // 28 bytes: one '=' of padding
    const QByteArray second = lines(enc.out)[2].split(',')[1];  // 20 bytes: one '='
    ASSERT_TRUE(first.endsWith("=") && second.endsWith("="));
    QByteArray changedBits = first;
    changedBits[changedBits.size() - 2] = static_cast<char>(changedBits[changedBits.size() - 2] + 1);
    const QByteArray damaged[] = {
        first + "junk",                 // junk after the padding
        first + second,                 // a second value after it
        changedBits,                    // padding bits changed
        first.left(10) + " " + first.mid(10),
        "\"" + first.left(10) + "\n" + first.mid(10) + "\"",
        " " + first,
        first + " ",
        first.left(first.size() - 1),   // the padding cut
    };
    for (const QByteArray& value : damaged) {
        SCOPED_TRACE(value.toStdString());
        p.write("enc.csv", "id,name\n1," + value + "\n2," + second + "\n");
        const Result r = p.run({"run", "dec.xml", "enc.csv"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "ERROR: the value in column 'name' on row 0 does not decrypt: the key is not the one it was "
                         "encrypted with, or the value was changed.\n");
    }
    p.write("enc.csv", enc.out);
    const Result back = p.run({"run", "dec.xml", "enc.csv"});
    EXPECT_EQ(back.exitCode, 0);
    EXPECT_EQ(back.out, "id,name\n1,Zoë Müller\n2,abcd\n");
}

// ---- Clear text beside a strong cipher

TEST(Prefix, BesideAesSivNewWarnsOfIt) {
    Pelorium p;
    p.write("k", countingKey());
    p.write("k8", countingKey(8));
    Result r = newAction(p, {"--cipher", "aes-siv", "--key-file", "k", "--prefix", "--prefix-length", "5"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "pelorium new: warning: the prefix columns hold the first 5 characters of every value in clear, "
                     "beside values that AES-SIV keeps secret (--prefix); leave it out unless they are meant to be "
                     "read\n");
    EXPECT_TRUE(newAction(p, {"--key-file", "k8", "--prefix"}).err.isEmpty());
    EXPECT_TRUE(newAction(p, {"--cipher", "aes-siv", "--key-file", "k", "--prefix", "--decrypt"}).err.isEmpty());
}

// ---- The portable engine

// PELORIUM_AES_ENGINE=openssl gives the bytes of the fastest engine, a
// column named '' bound to its empty name included.
TEST(Engine, OpenSslGivesTheSameBytes) {
    Pelorium p;
    p.write("k", countingKey());
    p.write("in.csv", "id,,name\n1,x,Zoë\n2,,\"\"\n3,y,abc\n");
    p.write("a.xml", "<Encrypt version='2.51' fileNameKey='k' cipher='aes-siv' sivContext='column'>"
                     "<column name=''/><column name='name'/></Encrypt>\n");
    const Result fast = p.run({"run", "a.xml", "in.csv"}, {}, {"PELORIUM_AES_ENGINE=auto"});
    const Result portable = p.run({"run", "a.xml", "in.csv"}, {}, {"PELORIUM_AES_ENGINE=openssl"});
    ASSERT_EQ(fast.exitCode, 0) << fast.err.toStdString();
    ASSERT_EQ(portable.exitCode, 0) << portable.err.toStdString();
    EXPECT_EQ(portable.out, fast.out);
    const Result bad = p.run({"run", "a.xml", "in.csv"}, {}, {"PELORIUM_AES_ENGINE=aesni"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "ERROR: PELORIUM_AES_ENGINE 'aesni' is not known (auto or openssl).\n");
}

} // namespace
