// Key material: the memory that holds keys, the two readings of a key text,
// the key a run takes from a file or a text, the check value.
#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstring>

#include <sys/prctl.h>
#include <sys/resource.h>

#include "contract/KeyMaterial.h"

namespace {

using contract::Cipher;
using contract::Message;
using contract::SecretBytes;

// The test key of payment systems and its published check value.
const QByteArray kKey = QByteArray::fromHex("0123456789ABCDEF");

QByteArray bytesOf(const SecretBytes& key) {
    return QByteArray(reinterpret_cast<const char*>(key.data()), key.size());
}

SecretBytes secret(const QByteArray& bytes) {
    return SecretBytes(bytes.constData(), bytes.size());
}

const contract::CipherTraits& des() {
    return contract::cipherTraits(Cipher::Des);
}
const contract::CipherTraits& siv() {
    return contract::cipherTraits(Cipher::AesSiv);
}

QByteArray countingKey(int bytes) {
    QByteArray key(bytes, '\0');
    for (int i = 0; i < bytes; ++i) key[i] = static_cast<char>(i);
    return key;
}

// Once a key is held the process is not dumpable and writes no core file.
TEST(KeyMemory, AKeyMakesTheProcessUndumpable) {
    SecretBytes key(secret(kKey));
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    rlimit core{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
    EXPECT_EQ(core.rlim_cur, 0u);
    EXPECT_EQ(bytesOf(key), kKey);
    key.resize(100);
    EXPECT_EQ(bytesOf(key).left(8), kKey);
    EXPECT_EQ(bytesOf(key).mid(8), QByteArray(92, '\0'));
    key.resize(3);
    key.append(0x42);
    EXPECT_EQ(bytesOf(key), kKey.left(3) + '\x42');
}

// The run's lenient reading is QByteArray::fromBase64's, made without its
// copies.
TEST(KeyText, LenientReadingIsQtsFromBase64) {
    QRandomGenerator random(7);
    const char alphabet[] = "ABCxyz019+/=  -_*\n\xC3\xA9";
    QStringList texts{QString(), QStringLiteral("ASNF Z4mr*ze8="), QStringLiteral("=A=S=N=F"), QString::fromUtf8("é€ASNFZ4")};
    for (int n = 0; n < 200; ++n) {
        QByteArray text;
        for (int i = 0, size = static_cast<int>(random.bounded(40)); i < size; ++i)
            text += alphabet[random.bounded(static_cast<int>(sizeof alphabet - 1))];
        texts << QString::fromUtf8(text);
    }
    for (const QString& text : texts) {
        SecretBytes fromText, fromBytes;
        contract::decodeKeyTextLeniently(text, &fromText);
        const QByteArray utf8 = text.toUtf8();
        contract::decodeKeyTextLeniently(utf8.constData(), static_cast<size_t>(utf8.size()), &fromBytes);
        EXPECT_EQ(bytesOf(fromText), QByteArray::fromBase64(text.toLatin1())) << text.toStdString();
        EXPECT_EQ(bytesOf(fromBytes), bytesOf(fromText)) << text.toStdString();
    }
}

TEST(KeyText, StrictReadingTakesWhatTheRunReadsTheSameAndRefusesTheRest) {
    const struct {
        const char* text;
        bool strict; // taken by the strict reading
    } cases[] = {
        {"ASNFZ4mrze8=", true},       {" ASNF Z4mr\n\tze8= ", true}, {"ASNFZ4mrze8", true},
        {"ASNFZ4mrze8BI0VniavN7wEjRWeJq83v", true},      {"ASNF=Z4mrze8", false},
        {"ASNFZ4mrze8===", false},    {"ASNFZ4mr*ze8=", false},      {"ASNFZ4mrzQ==", false},
        {"ASNFZ4mrze8=A", false},     {"", false},                   {"ASNFZ4mrze8\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SecretBytes strict, lenient, strictBytes;
        EXPECT_EQ(contract::decodeKeyTextStrictly(text, &strict), c.strict) << c.text;
        EXPECT_EQ(contract::decodeKeyTextStrictly(c.text, std::strlen(c.text), &strictBytes), c.strict) << c.text;
        contract::decodeKeyTextLeniently(text, &lenient);
        EXPECT_EQ(bytesOf(strict), c.strict ? bytesOf(lenient) : QByteArray()) << c.text;
        EXPECT_EQ(bytesOf(strictBytes), bytesOf(strict)) << c.text;
    }
    SecretBytes key;
    ASSERT_TRUE(contract::decodeKeyTextStrictly(QStringLiteral("ASNFZ4mrze8="), &key));
    EXPECT_EQ(bytesOf(key), kKey);
    SecretBytes text;
    contract::encodeKeyText(secret(countingKey(64)), &text);
    EXPECT_EQ(bytesOf(text), countingKey(64).toBase64());
    EXPECT_EQ(contract::keyText(secret(kKey + "x")), QString::fromLatin1((kKey + "x").toBase64()));
}

TEST(KeyText, ALiteralPartIsABase64DigitOutsideTheVariables) {
    const struct {
        const char* text;
        bool literal;
    } cases[] = {{"${A}${B}", false}, {"${A} ${B}\n", false}, {"${UNSET}pIPAKtll9Do=", true}, {"==", false},
                 {"${A}x", true},     {"$A", true},           {"${1A}", true},                {"", false}};
    for (const auto& c : cases) EXPECT_EQ(contract::keyTextHasLiteralPart(QString::fromLatin1(c.text)), c.literal) << c.text;
}

TEST(RunKey, FromAFileOrATextAsARunTakesIt) {
    QTemporaryDir dir;
    auto file = [&dir](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const struct {
        bool inFile;
        QString path, text;
        Message result;
        QByteArray key;
    } cases[] = {
        {true, file("8", kKey), {}, Message::None, kKey},
        {true, file("24", kKey + QByteArray(16, 'x')), {}, Message::None, kKey + QByteArray(16, 'x')},
        {true, file("7", kKey.left(7)), {}, Message::KeyFileCannotRead, kKey.left(7)},
        {true, dir.filePath(QStringLiteral("absent")), {}, Message::KeyFileCannotOpen, {}},
        {true, dir.path(), {}, Message::KeyFileCannotOpen, {}},
        // A device is read no further than one byte past the longest key.
        {true, QStringLiteral("/dev/zero"), {}, Message::None, QByteArray(65, '\0')},
        {false, {}, QStringLiteral("ASNF Z4mr*ze8="), Message::None, kKey},
        {false, {}, QStringLiteral("ASNFZ4mrzQ=="), Message::KeyStringTooShort, kKey.left(7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.path + c.text).toStdString());
        contract::RunKey key;
        contract::readRunKey(des(), c.inFile, c.path, c.text, &key);
        EXPECT_EQ(key.problem, c.result);
        EXPECT_EQ(bytesOf(key.bytes), c.key);
        EXPECT_EQ(key.reason.isEmpty(), c.result != Message::KeyFileCannotOpen);
    }
}

// An AES-SIV key is all of 32 or 64 bytes; a DES key of 8 or 24 is none.
TEST(RunKey, AnAesSivKeyHasOneOfItsTwoSizes) {
    QTemporaryDir dir;
    const QByteArray key64 = countingKey(64);
    const struct {
        QByteArray bytes;
        bool asText;
        Message result;
    } cases[] = {
        {key64, false, Message::None},
        {key64.left(32), false, Message::None},
        {key64, true, Message::None},
        {key64.left(32), true, Message::None},
        {kKey + QByteArray(16, 'x'), false, Message::KeyFileWrongSize},
        {key64 + "x", false, Message::KeyFileWrongSize},
        {QByteArray(), false, Message::KeyFileWrongSize},
        {kKey, true, Message::KeyStringWrongSize},
        {key64.left(48), true, Message::KeyStringWrongSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes.size()) + (c.asText ? " as text" : " in a file"));
        const QString path = dir.filePath(QStringLiteral("k"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        contract::RunKey key;
        contract::readRunKey(siv(), !c.asText, path, QString::fromLatin1(c.bytes.toBase64()), &key);
        EXPECT_EQ(key.problem, c.result);
        // What was read, whole (a file past a long key: one byte past it).
        EXPECT_EQ(bytesOf(key.bytes), c.bytes.left(65));
    }
}

TEST(CheckValue, IsTheCiphersOfTheKey) {
    EXPECT_EQ(contract::checkValue(des(), secret(kKey)), QStringLiteral("D5D44F"));
    EXPECT_EQ(contract::checkValue(des(), secret(kKey + QByteArray(16, 'x'))), QStringLiteral("D5D44F"));
    EXPECT_EQ(contract::checkValue(des(), secret(kKey.left(7))), QString());
    EXPECT_EQ(contract::checkValue(siv(), secret(countingKey(64))), QStringLiteral("700B4C"));
    EXPECT_EQ(contract::checkValue(siv(), secret(kKey + QByteArray(16, 'x'))), QString());
}

// A value stored by an earlier version's rule is told apart from another
// key's; DES has no earlier rule.
TEST(CheckValue, AStoredValueIsTheKeysAnEarlierRulesOrAnotherKeys) {
    const struct {
        const contract::CipherTraits& cipher;
        QByteArray key;
        const char* stored;
        contract::CheckMatch match;
    } cases[] = {
        {siv(), countingKey(64), "700B4C", contract::CheckMatch::Same},
        {siv(), countingKey(64), " 700b4c\n", contract::CheckMatch::Same},
        {siv(), countingKey(64), "713A6D", contract::CheckMatch::Earlier},
        {siv(), countingKey(64), "E4A9D6", contract::CheckMatch::Other},
        {des(), kKey, "D5D44F", contract::CheckMatch::Same},
        {des(), kKey, "713A6D", contract::CheckMatch::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(contract::compareCheckValue(c.cipher, secret(c.key), QString::fromLatin1(c.stored)), c.match);
    }
}

TEST(CheckValue, AStoredValueReadsAsSixHexDigits) {
    EXPECT_EQ(contract::checkValueOf(QStringLiteral("d5d44f")), QStringLiteral("D5D44F"));
    EXPECT_EQ(contract::checkValueOf(QStringLiteral(" D5D44F\n")), QStringLiteral("D5D44F"));
    for (const char* bad : {"", "D5D44", "D5D44F0", "D5D44G", "D5 D44F", "0xD5D4"})
        EXPECT_TRUE(contract::checkValueOf(QString::fromLatin1(bad)).isNull()) << bad;
}

// A new action takes only keys of its cipher's own sizes; another cipher's
// size is named as that cipher's.
TEST(NewKey, OfTheCiphersSizesOnly) {
    const struct {
        const contract::CipherTraits& cipher;
        int size;
        const char* problem;
    } cases[] = {
        {des(), 8, ""},
        {des(), 24, ""},
        {siv(), 32, ""},
        {siv(), 64, ""},
        {des(), 64, "64 bytes: this is an AES-SIV key: add --cipher aes-siv"},
        {des(), 32, "32 bytes: this is an AES-SIV key: add --cipher aes-siv"},
        {des(), 16, "16 bytes, not a DES key (8 or 24 bytes; `pelorium key new` makes one)"},
        {siv(), 8, "8 bytes: this is a DES key: add --cipher des"},
        {siv(), 1, "1 byte, not an AES-SIV key (32 or 64 bytes; `pelorium key new --siv` makes one)"},
        {siv(), 65, "more than 64 bytes, not an AES-SIV key (32 or 64 bytes; `pelorium key new --siv` makes one)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(contract::newKeyProblem(c.cipher, c.size, "add --cipher {text}"), QString::fromLatin1(c.problem))
            << c.cipher.text << " " << c.size;
}

// A DES run of a key of another size says so before any row.
TEST(RunKey, ADesKeyOfAnotherSizeIsWarnedOf) {
    contract::RunKey key;
    key.path = QStringLiteral("k64");
    key.bytes = secret(countingKey(64));
    EXPECT_EQ(contract::keySizeWarning(des(), key).toStdString(),
              "the key file k64 holds 64 bytes, where a DES key has 8 or 24: its first 8 bytes are the key; it looks "
              "like an AES-SIV key, for an action with cipher='aes-siv'");
    key.inFile = false;
    key.bytes = secret(countingKey(16));
    EXPECT_EQ(contract::keySizeWarning(des(), key).toStdString(),
              "the key string decodes to 16 bytes, where a DES key has 8 or 24: its first 8 bytes are the key");
    for (int size : {8, 24}) {
        key.bytes = secret(countingKey(size));
        EXPECT_EQ(contract::keySizeWarning(des(), key), QString()) << size;
    }
    key.bytes = secret(countingKey(64));
    EXPECT_EQ(contract::keySizeWarning(siv(), key), QString());
}

} // namespace
