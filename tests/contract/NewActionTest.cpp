// The checks of a new action, which every front end words its own way.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include "contract/NewAction.h"

namespace {

using contract::NewAction;
using Kind = contract::NewActionProblem::Kind;

// Base64 of the bytes 0, 1, 2 and so on: keyText(8) is "AAECAwQFBgc=", keyText(7) is
// "AAECAwQFBg==".
QString keyText(int bytes) {
    QByteArray key;
    for (int i = 0; i < bytes; ++i) key.append(static_cast<char>(i));
    return QString::fromLatin1(key.toBase64());
}

// Gives each test a temporary folder with key files of several sizes and a way to build an action
// that differs from a valid one in a single respect.
class NewActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // 8 and 24 are DES sizes, 32 and 64 AES-SIV sizes, and 10 belongs to neither. The content
        // does not matter to these tests, only the length.
        for (int bytes : {8, 10, 24, 32, 64}) {
            QFile file(keyFile(bytes));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(bytes, 'k'));
        }
    }
    // The name follows from the size, as k8 or k64. It is only a path: the file exists for the
    // sizes made in SetUp.
    QString keyFile(int bytes) const { return dir.filePath(QStringLiteral("k%1").arg(bytes)); }
    // A DES action of one column keyed by an 8-byte file, changed by edit.
    NewAction asked(const std::function<void(NewAction&)>& edit) const {
        // Cipher, context and prefix length keep their defaults. The result has to pass without
        // any problem, which the "fine" case checks; otherwise the other cases would report more
        // than their own edit.
        NewAction a;
        a.columns = QStringList{"v"};
        a.keyFile = keyFile(8);
        // The edit comes last so that it can take back what was set above, such as the key file or
        // the column.
        edit(a);
        return a;
    }

    // GoogleTest builds a new fixture for each test, so the folder and its files are made anew and
    // removed afterwards.
    QTemporaryDir dir;
};

// A missing key file differs from one with an empty name: reset() gives NoKey, the empty string
// EmptyKeyFile. A file that does not exist yet is no problem, as its size cannot be checked.
TEST_F(NewActionTest, EachProblemIsNamedWithWhatItNeedsToBeWorded) {
    const QString siv = QStringLiteral("aes-siv");
    const struct {
        const char* what;
        std::function<void(NewAction&)> edit;
        // All problems in the order they are reported; an empty list means the action is accepted.
        std::vector<Kind> problems;
        // The size of the offending key, looked at for the first problem. It is 0 where the
        // problem carries no size, as with a key text of 7 bytes, while a DES file of 10 bytes
        // gives 10.
        int keyBytes;
        // True where the size belongs to the other cipher: 64 bytes under DES, or 8 under AES-SIV.
        // 10 bytes fit neither, so it is false there.
        bool otherCipher;
    } table[] = {
        {"fine", [](NewAction&) {}, {}, 0, false},
        {"prefix 0", [](NewAction& a) { a.prefixLength = 0; }, {Kind::PrefixLength}, 0, false},
        {"prefix 999999999", [](NewAction& a) { a.prefixLength = contract::kMaxPrefixLength; }, {}, 0, false},
        {"prefix 1000000000", [](NewAction& a) { a.prefixLength = 1000000000; }, {Kind::PrefixLength}, 0, false},
        {"cipher", [](NewAction& a) { a.cipher = "aes-gcm"; }, {Kind::UnknownCipher}, 0, false},
        {"context of DES", [](NewAction& a) { a.sivContext = "column"; }, {Kind::ContextWithoutCipher}, 0, false},
        {"context", [&](NewAction& a) { a.cipher = siv, a.keyFile = keyFile(64), a.sivContext = "row"; },
         {Kind::UnknownContext}, 0, false},
        {"no key", [](NewAction& a) { a.keyFile.reset(); }, {Kind::NoKey}, 0, false},
        {"two keys", [](NewAction& a) { a.keyText = keyText(8); }, {Kind::TwoKeys}, 0, false},
        {"empty file name", [](NewAction& a) { a.keyFile = QString(""); }, {Kind::EmptyKeyFile}, 0, false},
        {"file named by a key", [](NewAction& a) { a.keyFile = keyText(8); }, {Kind::KeyFileIsKeyText}, 0, false},
        {"file to come", [&](NewAction& a) { a.keyFile = dir.filePath("later"); }, {}, 0, false},
        {"long DES file", [&](NewAction& a) { a.keyFile = keyFile(24); }, {}, 0, false},
        {"DES file of 10", [&](NewAction& a) { a.keyFile = keyFile(10); }, {Kind::KeyFileSize}, 10, false},
        {"AES-SIV file", [&](NewAction& a) { a.keyFile = keyFile(64); }, {Kind::KeyFileSize}, 64, true},
        {"DES file for AES-SIV", [&](NewAction& a) { a.cipher = siv; }, {Kind::KeyFileSize}, 8, true},
        {"text", [](NewAction& a) { a.keyFile.reset(), a.keyText = keyText(8); }, {}, 0, false},
        // A DES key text longer than a key works as ever.
        {"text of 10", [](NewAction& a) { a.keyFile.reset(), a.keyText = keyText(10); }, {}, 0, false},
        {"text of 7", [](NewAction& a) { a.keyFile.reset(), a.keyText = keyText(7); }, {Kind::KeyTextNotKey}, 0, false},
        {"text with junk", [](NewAction& a) { a.keyFile.reset(), a.keyText = keyText(8) + "!"; },
         {Kind::KeyTextNotKey}, 0, false},
        {"AES-SIV text", [](NewAction& a) { a.keyFile.reset(), a.keyText = keyText(32); },
         {Kind::KeyTextOtherCipher}, 32, true},
        {"AES-SIV text of 24", [&](NewAction& a) { a.cipher = siv, a.keyFile.reset(), a.keyText = keyText(24); },
         {Kind::KeyTextNotKey}, 0, false},
        // Read at run time; a "${" that names no variable is read as it stands.
        {"variable", [](NewAction& a) { a.keyFile.reset(), a.keyText = "${KEY}"; }, {}, 0, false},
        {"no variable", [](NewAction& a) { a.keyFile.reset(), a.keyText = "${1}" + keyText(8); },
         {Kind::KeyTextNotKey}, 0, false},
        {"no column", [](NewAction& a) { a.columns.clear(); }, {Kind::NoColumn}, 0, false},
        {"columns from names", [](NewAction& a) { a.columns.clear(), a.columnsFromNames = true; }, {}, 0, false},
        {"check value", [](NewAction& a) { a.keyCheck = "d5d44f", a.currentCheckValue = "D5D44F"; }, {}, 0, false},
        {"check value of no key", [](NewAction& a) { a.keyCheck = "D5D44F"; }, {}, 0, false},
        {"check value not hex", [](NewAction& a) { a.keyCheck = "D5D44"; }, {Kind::KeyCheckNotHex}, 0, false},
        {"empty check value", [](NewAction& a) { a.keyCheck = QString(); }, {Kind::KeyCheckNotHex}, 0, false},
        {"another key's", [](NewAction& a) { a.keyCheck = "948A43", a.currentCheckValue = "D5D44F"; },
         {Kind::KeyCheckOther}, 0, false},
        // In the order pelorium new tells them; no key is looked at under a
        // cipher this version does not know.
        {"several", [](NewAction& a) { a.prefixLength = 0, a.cipher = "x", a.keyFile.reset(), a.columns.clear(); },
         {Kind::PrefixLength, Kind::UnknownCipher, Kind::NoColumn}, 0, false},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.what);
        const std::vector<contract::NewActionProblem> problems = contract::checkNewAction(asked(t.edit));
        std::vector<Kind> kinds;
        for (const auto& p : problems) kinds.push_back(p.kind);
        // Comparing whole lists also catches an extra problem or a changed order, not just a
        // missing one.
        EXPECT_EQ(kinds, t.problems);
        // An accepted action has no first problem, and front() on an empty vector is undefined.
        if (problems.empty()) continue;
        EXPECT_EQ(problems.front().keyBytes, t.keyBytes);
        EXPECT_EQ(problems.front().other != nullptr, t.otherCipher);
        // The cipher is set for every kind of problem in the table, even for a cipher name that is
        // not known, so the wording can rely on it.
        EXPECT_NE(problems.front().cipher, nullptr);
    }
}

// The action carries two values: keyCheck is what the user gave, currentCheckValue what belongs to
// the key. With neither of them the result is empty.
TEST_F(NewActionTest, TheStoredCheckValueIsTheOneGivenElseTheKeys) {
    EXPECT_EQ(contract::newKeyCheck(asked([](NewAction& a) { a.currentCheckValue = "D5D44F"; })), "D5D44F");
    // A given value is stored in its normal form, trimmed and in upper case, not as it was typed.
    EXPECT_EQ(contract::newKeyCheck(asked([](NewAction& a) { a.keyCheck = " d5d44f "; })), "D5D44F");
    EXPECT_TRUE(contract::newKeyCheck(asked([](NewAction&) {})).isEmpty());
}

// The DES wording speaks of "a key" without naming the cipher, while the AES-SIV one names it;
// both list the two sizes.
TEST(NewActionWords, AKeyTextThatIsNoKeyNamesTheCiphersSizes) {
    EXPECT_EQ(contract::notKeyTextWords(contract::cipherTraits(contract::Cipher::Des)),
              "not the Base64 text of a key of 8 or 24 bytes");
    EXPECT_EQ(contract::notKeyTextWords(contract::cipherTraits(contract::Cipher::AesSiv)),
              "not the Base64 text of an AES-SIV key of 32 or 64 bytes");
}

} // namespace
