// What Save writes beyond the text: the modes of an action file that holds a
// key in clear, as every writer of action files gives them.
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "ActionFile.h"
#include "EditWindow.h"
#include "GlobalParameters.h"
#include "Support.h"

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
