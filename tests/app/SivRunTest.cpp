// AES-SIV as a user meets it: `pelorium key new --siv`, `pelorium new
// --cipher aes-siv`, a run that encrypts and one that decrypts back, and the
// run that stops, naming the row and the column, when a value does not
// decrypt; a cipher this version does not know refused when the file is
// loaded; a key of another size refused before any row.
#include "Pelorium.h"

namespace {

const QByteArray kTable = "id,name,email\n"
                          "1,Zoë Müller,zoe@example.org\n"
                          "2,,\"\"\n"
                          "3,田中 美咲,tanaka@example.jp\n"
                          "4,\"Smith, \"\"Jo\"\"\",jo@example.com\n";

// An encrypting and a decrypting AES-SIV action of name and email under
// siv.pelorium_key; extra goes to both.
void sivActions(Pelorium& p, const QStringList& extra = {}) {
    for (const bool encrypt : {true, false}) {
        QStringList args{"new", encrypt ? "enc.xml" : "dec.xml", "--force", "--key-file", "siv.pelorium_key",
                         "--cipher", "aes-siv", "--column", "name", "--column", "email"};
        if (!encrypt) args << "--decrypt";
        const Result r = p.run(args << extra);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
}

QByteArray notDecrypting(const char* column, int row) {
    return QStringLiteral("ERROR: the value in column '%1' on row %2 does not decrypt: the key is not the one it was "
                          "encrypted with, or the value was changed.\n")
        .arg(QLatin1String(column))
        .arg(row)
        .toUtf8();
}

TEST(SivRun, ANewKeyAndActionEncryptAndDecryptBack) {
    Pelorium p;
    Result r = p.run({"key", "new", "--siv", "-o", "siv.pelorium_key"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(p.read("siv.pelorium_key").size(), 64);
    sivActions(p, {"--prefix", "--length"});
    EXPECT_TRUE(p.read("enc.xml").contains(" cipher='aes-siv'")) << p.read("enc.xml").toStdString();
    p.write("in.csv", kTable);
    r = p.run({"run", "enc.xml", "in.csv", "-o", "enc.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    const QList<QByteArray> out = lines(p.read("enc.csv"));
    ASSERT_EQ(out.size(), 5);
    EXPECT_EQ(out[0], "id,name,email,Prefix_email,Prefix_name,Length_email,Length_name");
    // V and the cipher text of "Zoë Müller", 12 bytes: Base64 of 28 bytes.
    EXPECT_EQ(out[1].split(',')[1].size(), 40);
    EXPECT_TRUE(out[2].startsWith("2,,\"\","));
    r = p.run({"run", "dec.xml", "enc.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The clear columns, then the prefix and length columns as they came.
    const QList<QByteArray> back = lines(r.out), clear = lines(kTable);
    ASSERT_EQ(back.size(), clear.size());
    for (int i = 1; i < back.size(); ++i) EXPECT_TRUE(back[i].startsWith(clear[i] + ",")) << back[i].toStdString();
}

// Each way a value can fail to decrypt: the run stops on its row (named as
// the table numbers it), an output file is not written.
TEST(SivRun, AValueThatDoesNotDecryptStopsTheRunWithStatusOne) {
    Pelorium p;
    p.write("siv.pelorium_key", countingKey());
    p.write("in.csv", kTable);
    const struct {
        const char* what;
        QStringList options;
        std::function<QByteArray(QByteArray)> damage; // the encrypted table
        const char* column;
        int row;
    } table[] = {
        // An action without the key's check value, which would refuse the key
        // before the table is read (below).
        {"wrong key", {}, [&p](QByteArray t) {
             p.write("siv.pelorium_key", countingKey(32));
             p.write("dec.xml", p.read("dec.xml").replace(" keyCheck='700B4C'", ""));
             return t;
         }, "name", 0},
        {"changed value", {}, [](QByteArray t) {
             const int at = t.indexOf("\n3,") + 5;
             t[at] = t[at] == 'A' ? 'B' : 'A';
             return t;
         }, "name", 2},
        {"truncated value", {}, [](QByteArray t) {
             const int at = t.indexOf("\n4,");
             const int end = t.indexOf(',', at + 3);
             return t.left(end - 4) + t.mid(end);
         }, "name", 3},
        {"a value moved to another column", {"--siv-context", "column"}, [](QByteArray t) {
             QList<QByteArray> rows = lines(t);
             QList<QByteArray> f = rows[1].split(',');
             std::swap(f[1], f[2]);
             rows[1] = f.join(',');
             return rows.join('\n') + '\n';
         }, "name", 0},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.what);
        p.write("siv.pelorium_key", countingKey());
        sivActions(p, t.options);
        Result r = p.run({"run", "enc.xml", "in.csv"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        p.write("enc.csv", t.damage(r.out));
        p.write("out.csv", "old\n");
        r = p.run({"run", "dec.xml", "enc.csv", "-o", "out.csv"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, notDecrypting(t.column, t.row));
        EXPECT_EQ(p.read("out.csv"), "old\n");
    }
}

// The check value new stores is the AES-SIV key's: another key is refused
// before the table is read.
TEST(SivRun, TheStoredCheckValueRefusesAnotherKey) {
    Pelorium p;
    p.write("siv.pelorium_key", countingKey());
    sivActions(p);
    EXPECT_TRUE(p.read("dec.xml").contains(" keyCheck='700B4C'")) << p.read("dec.xml").toStdString();
    p.write("siv.pelorium_key", countingKey(32));
    const Result r = p.run({"run", "dec.xml", "missing.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "pelorium run: the key's check value is 4E30C2, the action expects 700B4C: this is not the key "
                     "the action was made with\n");
}

// The lines on a missing key file name the command that makes an AES-SIV key.
TEST(SivRun, AMissingKeyFileIsToBeMadeWithSiv) {
    Pelorium p;
    Result r = p.run({"new", "enc.xml", "--key-file", "siv.pelorium_key", "--cipher", "aes-siv", "--column", "name"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("make one with `pelorium key new --siv -o siv.pelorium_key`")) << r.err.toStdString();
    p.write("in.csv", kTable);
    r = p.run({"run", "enc.xml", "in.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.endsWith("make one with `pelorium key new --siv -o FILE`\n")) << r.err.toStdString();
}

TEST(SivRun, AKeyOfAnotherSizeStopsTheRunBeforeAnyRow) {
    Pelorium p;
    p.write("siv.pelorium_key", countingKey());
    sivActions(p);
    p.write("in.csv", kTable);
    const struct {
        QByteArray key;
        const char* size;
    } table[] = {{QByteArray::fromHex("133457799BBCDFF1"), "8"}, {QByteArray(24, 'k'), "24"}, {QByteArray(65, 'k'), "more than 64"}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.size);
        p.write("siv.pelorium_key", t.key);
        const Result r = p.run({"run", "enc.xml", "in.csv"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("ERROR Encryption: key file '%1' holds %2 bytes: an AES-SIV key has "
                                                    "32 or 64")
                                         .arg(p.path("siv.pelorium_key"), QLatin1String(t.size))
                                         .toUtf8()))
            << r.err.toStdString();
    }
}

// Never DES in place of a cipher the file names: the file is refused before
// the table is opened (here there is none).
TEST(SivRun, ACipherThisVersionDoesNotKnowIsRefusedWhenTheFileIsLoaded) {
    Pelorium p;
    p.writeKey();
    const struct {
        const char* attributes;
        const char* message;
    } table[] = {
        {"cipher='aes-gcm-siv'", "cipher 'aes-gcm-siv' is not known (des or aes-siv)"},
        {"cipher='AES-SIV'", "cipher 'AES-SIV' is not known (des or aes-siv)"},
        {"cipher='aes-siv' sivContext='table'", "sivContext 'table' is not known (column)"},
        {"sivContext='column'", "sivContext='column' goes with cipher='aes-siv'"},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.attributes);
        p.write("a.xml", QByteArray("<Encrypt version='2.51' fileNameKey='k.pelorium_key' ") + t.attributes +
                             "><column name='name'/></Encrypt>\n");
        const Result r = p.run({"run", "a.xml", "missing.csv", "-o", "out.csv"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "pelorium run: a.xml: " + QByteArray(t.message) + "\n");
        EXPECT_FALSE(p.files().contains(QStringLiteral("out.csv")));
    }
}

TEST(SivRun, NewRefusesWhatTheCipherCannotTake) {
    Pelorium p;
    p.write("des.pelorium_key", QByteArray(24, 'k'));
    const QString desText = QString::fromLatin1(QByteArray(8, 'k').toBase64());
    const struct {
        QStringList options;
        const char* message;
    } table[] = {
        {{"--cipher", "aes", "--key-file", "k"}, "--cipher 'aes': des or aes-siv"},
        {{"--siv-context", "column", "--key-file", "k"}, "--siv-context goes with --cipher aes-siv"},
        {{"--cipher", "aes-siv", "--siv-context", "name", "--key-file", "k"}, "--siv-context 'name': the context is column"},
        {{"--cipher", "aes-siv", "--key-file", "des.pelorium_key"},
         "--key-file des.pelorium_key: 24 bytes: this is a DES key: add --cipher des"},
        {{"--cipher", "aes-siv", "--key-string", desText},
         "--key-string: not the Base64 text of an AES-SIV key of 32 or 64 bytes"},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.message);
        const Result r = p.run(QStringList{"new", "a.xml", "--column", "name"} << t.options);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "pelorium new: " + QByteArray(t.message) + "\nTry 'pelorium new --help'.\n");
        EXPECT_FALSE(p.files().contains(QStringLiteral("a.xml")));
    }
}

TEST(SivRun, KeyNewAndKeyCheckTakeAesSivKeys) {
    Pelorium p;
    for (const auto& t : {std::make_pair(QStringList{"--siv"}, 64), std::make_pair(QStringList{"--siv", "32"}, 32),
                          std::make_pair(QStringList{"--siv=64", "--base64"}, 64)}) {
        const Result r = p.run(QStringList{"key", "new"} << t.first);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(QByteArray::fromBase64(r.out.trimmed()).size(), t.second) << t.first.join(' ').toStdString();
    }
    p.write("k64", countingKey());
    Result r = p.run({"key", "check", "k64"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "700B4C\n");
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    r = p.run({"key", "check", "--key-string", "${K}"}, {}, {"K=" + QString::fromLatin1(countingKey().toBase64())});
    EXPECT_EQ(r.out, "700B4C\n");
    for (const char* bad : {"33", "0", "sixty-four"}) {
        r = p.run({"key", "new", "--siv", bad});
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("pelorium key: --siv '%1': an AES-SIV key has 64 or 32 bytes\n")
                                         .arg(QLatin1String(bad))
                                         .toUtf8()))
            << r.err.toStdString();
    }
    r = p.run({"key", "new", "--siv", "--long"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith("pelorium key: --long and --siv exclude each other\n"));
}

TEST(SivRun, HelpAndInfoShowTheCipher) {
    Pelorium p;
    EXPECT_TRUE(p.run({"new", "--help"}).out.contains("--cipher NAME"));
    EXPECT_TRUE(p.run({"new", "--help"}).out.contains("--siv-context column"));
    EXPECT_TRUE(p.run({"key", "--help"}).out.contains("pelorium key new --siv [32|64]"));
    const Result info = p.run({"info"});
    EXPECT_TRUE(info.out.contains("aes-siv (AES-SIV, RFC 5297")) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("sivContext='column'"));
}

} // namespace
