// What Save writes beyond the text: the modes of an action file that holds a
// key in clear, as every writer of action files gives them.
#include <QFile>
#include <QLineEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "Support.h"
#include "contract/KeyMaterial.h"
#include "host/platform/GlobalParameters.h"
#include "host/run/ActionFile.h"
#include "host/window/EditWindow.h"

namespace {

// Not QString::fromUcs4, which takes a U+FEFF for a byte-order mark.
QString character(uint cp) {
    if (cp < 0x10000) return QString(QChar(static_cast<ushort>(cp)));
    return QString(QChar(QChar::highSurrogate(cp))) + QChar(QChar::lowSurrogate(cp));
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return mode_t(-1);
    return st.st_mode & 07777;
}

TEST(EditSave, AKeyInClearIsForTheOwnerOnly) {
    const mode_t mask = ::umask(022);
    struct Case {
        const char* attributes;
        int existing; // the file's mode before, -1: no file
        mode_t expected;
    };
    for (const Case& c : {Case{"keyStorage='1' stringKey='pIPAKtll9Do='", -1, 0600},
                          Case{"keyStorage='1' stringKey='${UNSET}pIPAKtll9Do='", -1, 0600},
                          Case{"keyStorage='1' stringKey='${KEY}'", -1, 0644},
                          Case{"fileNameKey='k.pelorium_key'", -1, 0644},
                          Case{"keyStorage='1' stringKey='pIPAKtll9Do='", 0644, 0600},
                          Case{"keyStorage='1' stringKey='pIPAKtll9Do='", 0400, 0400},
                          Case{"fileNameKey='k.pelorium_key'", 0640, 0640}}) {
        SCOPED_TRACE(std::string(c.attributes) + " " + std::to_string(c.existing));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.xml"));
        if (c.existing >= 0) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("<Encrypt version='2.51'/>");
            f.close();
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.existing)), 0);
        }
        GlobalParameters parameters(dir.path());
        std::unique_ptr<actionEncrypt> action = actionFrom(QString::fromUtf8(c.attributes), &parameters);
        EditWindow window(action.get(), path);
        QStringList errors;
        window.setErrorReporter([&errors](QWidget*, const QString& message) { errors << message; });
        EXPECT_TRUE(window.save()) << errors.join(' ').toStdString();
        EXPECT_EQ(modeOf(path), c.expected);
    }
    ::umask(mask);
}

} // namespace

namespace {

// Save never writes what a run refuses: names with any character a table's
// header can hold load back as they were; a surrogate without its partner
// (which a header cannot hold) as U+FFFD, as a table's cells write it.
TEST(EditSave, WhatSaveWritesARunReadsBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.xml"));
    GlobalParameters parameters(dir.path());
    std::unique_ptr<actionEncrypt> action = actionFrom(QString(), &parameters);
    QStringList names;
    for (uint cp : {0x0u, 0x1u, 0x8u, 0x9u, 0xAu, 0xBu, 0xDu, 0x1Bu, 0x1Fu, 0x7Fu, 0x85u, 0xFDD0u, 0xFEFFu, 0xFFFDu,
                    0xFFFEu, 0xFFFFu, 0x1F600u, 0x10FFFFu})
        names << QStringLiteral("a") + character(cp) + QStringLiteral("b") << character(cp);
    action->columnNames = names;
    action->colNameForPrefix = QString::fromUtf8("\x1b[1m\xef\xbf\xbe");
    action->columnNames << QStringLiteral("x") + QChar(0xD800);
    EditWindow window(action.get(), path);
    QStringList errors;
    window.setErrorReporter([&errors](QWidget*, const QString& message) { errors << message; });
    ASSERT_TRUE(window.save()) << errors.join(' ').toStdString();
    QString error;
    const XMLNode element = readActionElement(path, QStringLiteral("Encrypt"), &error);
    ASSERT_FALSE(element.isEmpty()) << error.toStdString();
    actionEncrypt back(element, &parameters);
    EXPECT_EQ(back.columnNames, names + QStringList{QStringLiteral("x") + QChar(0xFFFD)});
    EXPECT_EQ(back.colNameForPrefix, action->colNameForPrefix);
}

} // namespace

namespace {

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QString keyCheckSaved(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<no file>");
    const QString text = QString::fromUtf8(f.readAll());
    const int at = text.indexOf(QLatin1String(" keyCheck='"));
    return at < 0 ? QString() : text.mid(at + 11, 6);
}

// Save stores the check value of a key it can read; one stored for the key
// the file names stays (the action was made with that key), one for a key
// that is no longer named goes.
TEST(EditSave, StoresTheKeysCheckValue) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.xml"));
    writeBytes(dir.filePath(QStringLiteral("k.pelorium_key")), QByteArray::fromHex("133457799BBCDFF1"));
    writeBytes(dir.filePath(QStringLiteral("other.pelorium_key")), QByteArray::fromHex("0123456789ABCDEF"));
    qputenv("PELORIUM_EDIT_KEY", "EzRXeZu83/E=");
    qunsetenv("PELORIUM_EDIT_UNSET");
    struct Case {
        const char* attributes;
        const char* newFile; // the key file the user names before saving, or null
        const char* saved;   // the keyCheck written ("" none)
    } cases[] = {
        {"fileNameKey='k.pelorium_key'", nullptr, "948A43"},
        {"fileNameKey='missing.pelorium_key'", nullptr, ""},
        {"keyStorage='1' stringKey='${PELORIUM_EDIT_KEY}'", nullptr, "948A43"},
        {"keyStorage='1' stringKey='${PELORIUM_EDIT_UNSET}'", nullptr, ""},
        {"keyStorage='1' stringKey='EzRXeZu83/E='", nullptr, "948A43"},
        // The file now holds another key: the stored value stays.
        {"fileNameKey='other.pelorium_key' keyCheck='948A43'", nullptr, "948A43"},
        // Another key named: its value, or none when it cannot be read.
        {"fileNameKey='k.pelorium_key' keyCheck='948A43'", "other.pelorium_key", nullptr},
        {"fileNameKey='k.pelorium_key' keyCheck='948A43'", "missing.pelorium_key", ""},
    };
    const QString otherCheck = [] {
        const QByteArray bytes = QByteArray::fromHex("0123456789ABCDEF");
        return contract::checkValue(contract::cipherTraits(contract::Cipher::Des),
                                    contract::SecretBytes(bytes.constData(), bytes.size()));
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attributes) + " " + (c.newFile ? c.newFile : ""));
        QFile::remove(path);
        GlobalParameters parameters(dir.path());
        std::unique_ptr<actionEncrypt> action = actionFrom(QString::fromUtf8(c.attributes), &parameters);
        EditWindow window(action.get(), path);
        if (c.newFile) named<QLineEdit>(window.panel(), "leFilenameKey")->setText(QString::fromUtf8(c.newFile));
        ASSERT_TRUE(window.save());
        EXPECT_EQ(keyCheckSaved(path), c.saved ? QString::fromUtf8(c.saved) : otherCheck);
        EXPECT_FALSE(window.isWindowModified());
    }
    qunsetenv("PELORIUM_EDIT_KEY");
}

} // namespace

namespace {

// Save never writes the action over its own key file, named as it was
// loaded or typed into the panel: the key would be lost. It used to be
// replaced.
TEST(EditSave, NeverOverItsOwnKeyFile) {
    QTemporaryDir dir;
    const QByteArray key = QByteArray::fromHex("133457799BBCDFF1");
    const QString keyPath = dir.filePath(QStringLiteral("k.pelorium_key"));
    writeBytes(keyPath, key);
    GlobalParameters parameters(dir.path());
    for (const char* typed : {static_cast<const char*>(nullptr), "k.pelorium_key", "./k.pelorium_key"}) {
        SCOPED_TRACE(typed ? typed : "as loaded");
        std::unique_ptr<actionEncrypt> action =
            actionFrom(typed ? QStringLiteral("fileNameKey='other.pelorium_key'") : QStringLiteral("fileNameKey='k.pelorium_key'"),
                       &parameters, QStringLiteral("<column name='a'/>"));
        EditWindow window(action.get(), keyPath);
        if (typed) named<QLineEdit>(window.panel(), "leFilenameKey")->setText(QString::fromUtf8(typed));
        QStringList errors;
        window.setErrorReporter([&errors](QWidget*, const QString& message) { errors << message; });
        EXPECT_FALSE(window.save());
        EXPECT_EQ(errors, QStringList{keyPath + QStringLiteral(": the action file would overwrite its own key file ") +
                                      dir.filePath(QString::fromUtf8(typed ? typed : "k.pelorium_key"))});
        EXPECT_EQ(readAll(keyPath), key);
    }
}

// A file whose key is not the one it was made with says so when it opens.
TEST(EditSave, AnotherKeyIsToldWhenTheFileOpens) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.xml"));
    writeBytes(path, "<Encrypt version='2.51'/>");
    writeBytes(dir.filePath(QStringLiteral("k.pelorium_key")), QByteArray::fromHex("133457799BBCDFF1"));
    GlobalParameters parameters(dir.path());
    for (const char* stored : {"123456", "948A43"}) {
        std::unique_ptr<actionEncrypt> action =
            actionFrom(QStringLiteral("fileNameKey='k.pelorium_key' keyCheck='%1'").arg(QLatin1String(stored)), &parameters);
        EditWindow window(action.get(), path);
        const QString shown = window.statusBar()->currentMessage();
        if (QByteArray(stored) == "123456")
            EXPECT_EQ(shown, QStringLiteral("The key's check value is 948A43, the action expects 123456: this is not "
                                            "the key the action was made with"));
        else
            EXPECT_EQ(shown, QString());
    }
}

} // namespace
