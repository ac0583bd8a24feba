// Key material: the two readings of a key text, the key a run takes from a
// file or a text, the check value.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "contract/KeyMaterial.h"

namespace {

using contract::Message;
using contract::SecretBytes;

// The test key of payment systems and its published check value.
const QByteArray kKey = QByteArray::fromHex("0123456789ABCDEF");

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
        SecretBytes strict, lenient;
        EXPECT_EQ(contract::decodeKeyTextStrictly(text, &strict), c.strict) << c.text;
        contract::decodeKeyTextLeniently(text, &lenient);
        EXPECT_EQ(strict.bytes(), c.strict ? lenient.bytes() : QByteArray()) << c.text;
    }
    SecretBytes key;
    ASSERT_TRUE(contract::decodeKeyTextStrictly(QStringLiteral("ASNFZ4mrze8="), &key));
    EXPECT_EQ(key.bytes(), kKey);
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
        {true, file("24", kKey + QByteArray(16, 'x')), {}, Message::None, kKey},
        {true, file("7", kKey.left(7)), {}, Message::KeyFileCannotRead, {}},
        {true, dir.filePath(QStringLiteral("absent")), {}, Message::KeyFileCannotOpen, {}},
        {true, dir.path(), {}, Message::KeyFileCannotOpen, {}},
        // A device is read no further than the key.
        {true, QStringLiteral("/dev/zero"), {}, Message::None, QByteArray(8, '\0')},
        {false, {}, QStringLiteral("ASNF Z4mr*ze8="), Message::None, kKey},
        {false, {}, QStringLiteral("ASNFZ4mrzQ=="), Message::KeyStringTooShort, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.path + c.text).toStdString());
        SecretBytes key;
        EXPECT_EQ(contract::readRunKey(contract::kDesKeySizes, c.inFile, c.path, c.text, &key), c.result);
        if (c.result == Message::None) {
            EXPECT_EQ(key.bytes(), c.key);
        }
    }
}

// An AES-SIV key is all of 32 or 64 bytes; a DES key of 8 or 24 is none.
TEST(RunKey, AnAesSivKeyHasOneOfItsTwoSizes) {
    QTemporaryDir dir;
    QByteArray siv(64, '\0');
    for (int i = 0; i < 64; ++i) siv[i] = static_cast<char>(i);
    const struct {
        QByteArray bytes;
        bool asText;
        Message result;
    } cases[] = {
        {siv, false, Message::None},
        {siv.left(32), false, Message::None},
        {siv, true, Message::None},
        {siv.left(32), true, Message::None},
        {kKey + QByteArray(16, 'x'), false, Message::KeyFileWrongSize},
        {siv + "x", false, Message::KeyFileWrongSize},
        {QByteArray(), false, Message::KeyFileWrongSize},
        {kKey, true, Message::KeyStringWrongSize},
        {siv.left(48), true, Message::KeyStringWrongSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes.size()) + (c.asText ? " as text" : " in a file"));
        const QString path = dir.filePath(QStringLiteral("k"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        SecretBytes key;
        const QString text = QString::fromLatin1(c.bytes.toBase64());
        EXPECT_EQ(contract::readRunKey(contract::kSivKeySizes, !c.asText, path, text, &key), c.result);
        // What was read, whole (a file past a long key: one byte past it).
        EXPECT_EQ(key.bytes(), c.bytes.left(65));
    }
    EXPECT_EQ(contract::sivCheckValue(SecretBytes(QByteArray(siv))), QStringLiteral("713A6D"));
    EXPECT_EQ(contract::sivCheckValue(SecretBytes(kKey + QByteArray(16, 'x'))), QString());
}

TEST(CheckValue, IsThePublishedValueOfTheKeysFirstBytes) {
    EXPECT_EQ(contract::checkValue(SecretBytes(QByteArray(kKey))), QStringLiteral("D5D44F"));
    EXPECT_EQ(contract::checkValue(SecretBytes(kKey + QByteArray(16, 'x'))), QStringLiteral("D5D44F"));
    EXPECT_EQ(contract::checkValue(SecretBytes(kKey.left(7))), QString());
}

TEST(KeyCheckValue, AStoredValueReadsAsSixHexDigits) {
    EXPECT_EQ(contract::checkValueOf(QStringLiteral("d5d44f")), QStringLiteral("D5D44F"));
    EXPECT_EQ(contract::checkValueOf(QStringLiteral(" D5D44F\n")), QStringLiteral("D5D44F"));
    for (const char* bad : {"", "D5D44", "D5D44F0", "D5D44G", "D5 D44F", "0xD5D4"})
        EXPECT_TRUE(contract::checkValueOf(QString::fromLatin1(bad)).isNull()) << bad;
}

TEST(KeyCheckValue, OfTheKeyARunReadsAndOnlyFromARegularFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("k"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kKey);
    f.close();
    const contract::KeyKind& des = contract::desKeys();
    bool notRegular = true;
    EXPECT_EQ(contract::runKeyCheckValue(des, true, file, QString(), &notRegular), QStringLiteral("D5D44F"));
    EXPECT_FALSE(notRegular);
    // The text as a run reads it: stray characters skipped.
    EXPECT_EQ(contract::runKeyCheckValue(des, false, QString(), QStringLiteral("ASNF*Z4mrze8=")), QStringLiteral("D5D44F"));
    EXPECT_EQ(contract::runKeyCheckValue(des, false, QString(), QStringLiteral("ASNF")), QString());
    EXPECT_EQ(contract::runKeyCheckValue(des, true, dir.filePath(QStringLiteral("none")), QString()), QString());
    // A folder (as a FIFO would be) is not read.
    EXPECT_EQ(contract::runKeyCheckValue(des, true, dir.path(), QString(), &notRegular), QString());
    EXPECT_TRUE(notRegular);
}

} // namespace
