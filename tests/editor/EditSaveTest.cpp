// What Save writes beyond the text: the modes of an action file that holds a
// key in clear, as every writer of action files gives them.
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "EditWindow.h"
#include "GlobalParameters.h"
#include "Support.h"

namespace {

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
