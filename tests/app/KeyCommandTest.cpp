// pelorium key: new keys and their check values, as a user runs them.
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

#include "../OtherUser.h"
#include "Pelorium.h"

namespace {

// The test key of payment systems and its published check value (DES of the
// zero block under it: D5D44FF720683D0D).
const QByteArray kPublishedKey = QByteArray::fromHex("0123456789ABCDEF");
const char kPublishedCheck[] = "D5D44F\n";

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return mode_t(-1);
    return st.st_mode & 07777;
}

// The one line a command printed, without its line end.
QByteArray oneLine(const QByteArray& out) {
    EXPECT_TRUE(out.endsWith('\n')) << out.toStdString();
    EXPECT_EQ(out.count('\n'), 1) << out.toStdString();
    return out.trimmed();
}

// Base64 with the padding it must have, nothing else.
QByteArray strictBase64(const QByteArray& text) {
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    EXPECT_TRUE(result) << text.toStdString();
    EXPECT_EQ(result.decoded.toBase64(), text);
    return result.decoded;
}

TEST(KeyNew, PrintsTheBase64OfFreshBytes) {
    const struct {
        QStringList args;
        int bytes;
    } table[] = {{{}, 8}, {{"--base64"}, 8}, {{"--long"}, 24}, {{"--long", "--base64"}, 24}};
    Pelorium p;
    for (const auto& t : table) {
        SCOPED_TRACE(t.args.join(' ').toStdString());
        QByteArray keys[2];
        for (QByteArray& key : keys) {
            Result r = p.run(QStringList{"key", "new"} + t.args);
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
            key = strictBase64(oneLine(r.out));
            EXPECT_EQ(key.size(), t.bytes);
        }
        EXPECT_NE(keys[0], keys[1]);
    }
    EXPECT_TRUE(p.files().isEmpty());
}

TEST(KeyNew, WritesAKeyFileForTheOwnerOnly) {
    const struct {
        QStringList args;
        int bytes;
    } table[] = {{{"-o", "a.pelorium_key"}, 8},
                 {{"--output", "a.pelorium_key"}, 8},
                 {{"--long", "-o", "a.pelorium_key"}, 24}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.args.join(' ').toStdString());
        Pelorium p;
        Result r = p.run(QStringList{"key", "new"} + t.args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        EXPECT_EQ(p.read("a.pelorium_key").size(), t.bytes);
        EXPECT_EQ(modeOf(p.path("a.pelorium_key")), mode_t(0600));
        EXPECT_EQ(p.files(), QStringList{"a.pelorium_key"});
    }
}

TEST(KeyNew, ReplacesAFileOnlyWithForce) {
    Pelorium p;
    const QByteArray old = QByteArray::fromHex("1122334455667788");
    p.write("k.pelorium_key", old);
    Result r = p.run({"key", "new", "-o", "k.pelorium_key"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "pelorium key: k.pelorium_key: exists (use --force to replace it)\n");
    EXPECT_EQ(p.read("k.pelorium_key"), old);

    r = p.run({"key", "new", "-o", "k.pelorium_key", "--force", "--long"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray key = p.read("k.pelorium_key");
    EXPECT_EQ(key.size(), 24);
    EXPECT_NE(key.left(8), old);
    EXPECT_EQ(modeOf(p.path("k.pelorium_key")), mode_t(0600));
    EXPECT_EQ(p.files(), QStringList{"k.pelorium_key"});
}

TEST(KeyNew, KeysAreTakenByRun) {
    Pelorium p;
    p.write("in.csv", "id,v\n1,hello\n2,\"a, b\"\n");
    Result text = p.run({"key", "new"});
    ASSERT_EQ(text.exitCode, 0);
    const QString key = QString::fromLatin1(oneLine(text.out));
    ASSERT_EQ(p.run({"key", "new", "-o", "k.pelorium_key"}).exitCode, 0);

    const struct {
        const char* what;
        QStringList keyOption;
    } table[] = {{"text from the environment", {"--key-string", "${PELORIUM_KEY}"}},
                 {"key file", {"--key-file", "k.pelorium_key"}}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.what);
        const QStringList env{"PELORIUM_KEY=" + key};
        ASSERT_EQ(p.run(QStringList{"new", "e.xml", "--force", "--column", "v"} + t.keyOption).exitCode, 0);
        ASSERT_EQ(p.run(QStringList{"new", "d.xml", "--force", "--decrypt", "--column", "v"} + t.keyOption).exitCode,
                  0);
        Result enc = p.run({"run", "e.xml", "in.csv", "-o", "enc.csv"}, {}, env);
        ASSERT_EQ(enc.exitCode, 0) << enc.err.toStdString();
        EXPECT_FALSE(p.read("enc.csv").contains("hello"));
        Result dec = p.run({"run", "d.xml", "enc.csv"}, {}, env);
        ASSERT_EQ(dec.exitCode, 0) << dec.err.toStdString();
        EXPECT_EQ(dec.out, "id,v\n1,hello\n2,\"a, b\"\n");
    }
}

TEST(KeyCheck, PublishedValueForAFileAndItsText) {
    Pelorium p;
    p.write("k.pelorium_key", kPublishedKey);
    // Only the first 8 bytes of a long key key the cipher.
    p.write("long.pelorium_key", kPublishedKey + QByteArray::fromHex("FFEEDDCCBBAA99887766554433221100"));
    const QString text = QString::fromLatin1(kPublishedKey.toBase64());
    const struct {
        const char* what;
        QStringList args;
        QStringList env;
    } table[] = {
        {"file", {"k.pelorium_key"}, {}},
        {"long file", {"long.pelorium_key"}, {}},
        {"text from the environment", {"--key-string", "${PELORIUM_KEY}"}, {"PELORIUM_KEY=" + text}},
        {"text with blanks, joined", {"--key-string=${A} ${B}"}, {"A=" + text.left(4), "B=" + text.mid(4)}},
        {"text without padding", {"--key-string", "${PELORIUM_KEY}"}, {"PELORIUM_KEY=" + text.left(11)}},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.what);
        Result r = p.run(QStringList{"key", "check"} + t.args, {}, t.env);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, kPublishedCheck);
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
    // A literal key works too, with a word on who can see command lines; so
    // does a key only part of which comes from the environment.
    const struct {
        QString keyString;
        QStringList env;
    } literal[] = {{text, {}}, {text.left(4) + "${B}", {"B=" + text.mid(4)}}};
    for (const auto& t : literal) {
        SCOPED_TRACE(t.keyString.toStdString());
        Result r = p.run({"key", "check", "--key-string", t.keyString}, {}, t.env);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, kPublishedCheck);
        EXPECT_TRUE(r.err.startsWith("pelorium key: note: other users of this machine can see")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(text.left(8).toLatin1()));
    }
}

TEST(KeyCheck, NewKeysGiveTheSameValueAsFileAndAsText) {
    Pelorium p;
    ASSERT_EQ(p.run({"key", "new", "--long", "-o", "k.pelorium_key"}).exitCode, 0);
    const QString text = QString::fromLatin1(p.read("k.pelorium_key").toBase64());
    Result file = p.run({"key", "check", "k.pelorium_key"});
    Result string = p.run({"key", "check", "--key-string", "${K}"}, {}, {"K=" + text});
    ASSERT_EQ(file.exitCode, 0) << file.err.toStdString();
    EXPECT_EQ(file.out.size(), 7);
    EXPECT_EQ(file.out, string.out);
}

TEST(KeyCheck, AFileOfAnotherSizeIsCheckedWithANote) {
    Pelorium p;
    // A key's Base64 text saved as if it were the key file.
    p.write("k.txt", kPublishedKey.toBase64() + '\n');
    Result r = p.run({"key", "check", "k.txt"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.size(), 7);
    EXPECT_EQ(r.err, "pelorium key: note: k.txt holds 13 bytes, where a key file holds 8 or 24; "
                     "its first 8 bytes are the key\n");
}

TEST(KeyCheck, BadKeysAreErrorsThatNeverShowTheKey) {
    Pelorium p;
    const QByteArray shortKey = "SECRET7";
    p.write("short.pelorium_key", shortKey);
    QDir(p.dir.path()).mkdir("folder");
    const QString keyText = QString::fromLatin1(kPublishedKey.toBase64());
    const struct {
        const char* what;
        QStringList args;
        QStringList env;
        const char* message;
        QString secret;  // must not appear anywhere in the output
    } table[] = {
        {"short file", {"short.pelorium_key"}, {}, "pelorium key: short.pelorium_key: fewer than 8 bytes, not a key file\n",
         QString::fromLatin1(shortKey)},
        {"missing file", {"absent.pelorium_key"}, {}, "pelorium key: absent.pelorium_key: no such file\n", {}},
        {"folder", {"folder"}, {}, "pelorium key: folder: is a folder\n", {}},
        {"key text given as a file", {keyText}, {},
         "pelorium key: no such key file (a key's Base64 text goes after --key-string)\n", keyText},
        {"not Base64", {"--key-string", "${K}"}, {"K=ASNFZ4mr*ze8="},
         "pelorium key: --key-string: not the Base64 text of a key of 8 bytes or more\n", "ASNFZ4mr"},
        {"padding inside", {"--key-string", "${K}"}, {"K=ASNF=Z4mrze8"},
         "pelorium key: --key-string: not the Base64 text of a key of 8 bytes or more\n", "Z4mrze8"},
        {"too much padding", {"--key-string", "${K}"}, {"K=ASNFZ4mrze8==="},
         "pelorium key: --key-string: not the Base64 text of a key of 8 bytes or more\n", "Z4mrze8"},
        {"fewer than 8 bytes", {"--key-string", "${K}"}, {"K=ASNFZ4mrzQ=="},
         "pelorium key: --key-string: not the Base64 text of a key of 8 bytes or more\n", "ASNFZ4mrzQ"},
        {"set but empty", {"--key-string", "${K}"}, {"K="},
         "pelorium key: --key-string: not the Base64 text of a key of 8 bytes or more\n", {}},
        {"unset variable", {"--key-string", "${PELORIUM_TEST_NOT_SET}"}, {},
         "pelorium key: --key-string: the environment variable PELORIUM_TEST_NOT_SET is not set\n", {}},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.what);
        Result r = p.run(QStringList{"key", "check"} + t.args, {}, t.env);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(r.err, t.message);
        if (!t.secret.isEmpty()) {
            EXPECT_FALSE(r.err.contains(t.secret.toLatin1()));
        }
    }
}

TEST(KeyCheck, AFileTheUserCannotReadIsAnError) {
    Pelorium p;
    p.write("k.pelorium_key", kPublishedKey);
    QStringList env;
    if (geteuid() == 0) {
        // Root reads every file: the program runs as nobody instead.
        const QString why = otheruser::cannotRun(QStringLiteral(PELORIUM_PROGRAM));
        if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(QFile::setPermissions(p.dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                            QFile::ReadOther | QFile::ExeOther));
        ASSERT_TRUE(QFile::setPermissions(p.path("k.pelorium_key"), QFile::ReadOwner | QFile::WriteOwner));
        env << "PELORIUM_WRAPPER=setpriv --reuid=nobody --regid=nogroup --clear-groups";
    } else {
        ASSERT_TRUE(QFile::setPermissions(p.path("k.pelorium_key"), QFile::WriteOwner));
    }
    Result r = p.run({"key", "check", "k.pelorium_key"}, {}, env);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.startsWith("pelorium key: k.pelorium_key: cannot open: ")) << r.err.toStdString();
}

TEST(Key, UsageErrors) {
    const struct {
        QStringList args;
        const char* message;
    } table[] = {
        {{}, "pelorium key: expected 'new' or 'check'\n"},
        {{"make"}, "pelorium key: unknown key command 'make' (expected 'new' or 'check')\n"},
        {{"new", "-o"}, "pelorium key: --output needs a value\n"},
        {{"new", "--output="}, "pelorium key: -o needs a file name\n"},
        {{"new", "-o", "k", "--base64"}, "pelorium key: -o and --base64 exclude each other\n"},
        {{"new", "--force"}, "pelorium key: --force goes with -o FILE\n"},
        {{"new", "-o", "-"}, "pelorium key: -o needs a file name; without -o the Base64 text goes to standard output\n"},
        {{"new", "--short"}, "pelorium key: unknown option '--short'\n"},
        {{"new", "k"}, "pelorium key: unexpected argument 'k'\n"},
        {{"check"}, "pelorium key: expected FILE or --key-string TEXT\n"},
        {{"check", "a", "b"}, "pelorium key: one FILE only, or --key-string TEXT\n"},
        {{"check", "a", "--key-string", "x"}, "pelorium key: FILE and --key-string exclude each other\n"},
        {{"check", "--key-string"}, "pelorium key: --key-string needs a value\n"},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.args.join(' ').toStdString());
        Pelorium p;
        Result r = p.run(QStringList{"key"} + t.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(r.err, QByteArray(t.message) + "Try 'pelorium key --help'.\n");
        EXPECT_TRUE(p.files().isEmpty());
    }
}

TEST(Key, HelpListsTheCommandsAndOptions) {
    Pelorium p;
    Result help = p.run({"key", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text : {"pelorium key new [--long] [-o FILE [--force] | --base64]", "pelorium key check FILE",
                             "pelorium key check --key-string TEXT", "-o, --output FILE", "--force", "--long"})
        EXPECT_TRUE(help.out.contains(text)) << text;
    Result usage = p.run({"--help"});
    EXPECT_TRUE(usage.out.contains("  key ")) << usage.out.toStdString();
}

} // namespace
