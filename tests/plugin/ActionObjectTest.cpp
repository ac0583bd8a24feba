#include <QFile>
#include <gtest/gtest.h>

#include "action/actionEncrypt.h"
#include "host/platform/GlobalParameters.h"
#include "plugin/PeloriumPluginCrypt.h"

namespace {

XMLNode element(const QString& text) {
    QString error;
    XMLNode node = XMLNode::parseString(text, &error);
    EXPECT_FALSE(node.isEmpty()) << error.toStdString();
    return node;
}

QString saved(actionEncrypt& a) {
    QString text;
    XMLOutputStream s(&text);
    a.save(s, QString());
    s.flush();
    return text;
}

// The action's own attributes: what save writes between the opening written by
// the host ("<Encrypt version='2.51'") and ">\n".
QString ownAttributes(actionEncrypt& a) {
    const QString text = saved(a);
    const QString opening = QStringLiteral("<Encrypt version='2.51'");
    EXPECT_TRUE(text.startsWith(opening)) << text.toStdString();
    return text.mid(opening.size(), text.indexOf(QLatin1String(">\n")) - opening.size());
}

} // namespace

TEST(ActionObject, DefaultsFromAnEmptyElement) {
    actionEncrypt a(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(a.keyStorage, 0);
    EXPECT_TRUE(a.jobIsToEncrypt);
    EXPECT_TRUE(a.toFromBase64);
    EXPECT_FALSE(a.extractPrefix);
    EXPECT_FALSE(a.extractLength);
    EXPECT_TRUE(a.fileNameKey.isNull());
    EXPECT_TRUE(a.stringKey.isNull());
    EXPECT_EQ(a.colNameForPrefix, QStringLiteral("Prefix_"));
    EXPECT_EQ(a.colNameForLength, QStringLiteral("Length_"));
    EXPECT_EQ(a.prefixLength, 3);
    EXPECT_TRUE(a.columnNames.isEmpty());
    EXPECT_TRUE(a.selectedColumns.empty());
    EXPECT_EQ(saved(a), QStringLiteral("<Encrypt version='2.51' jobIsToEncrypt='1'>\n</Encrypt>\n"));
}

TEST(ActionObject, SaveWritesEachAttributeOnlyUnderItsCondition) {
    struct Case {
        const char* name;
        void (*set)(actionEncrypt&);
        const char* attributes;
    } cases[] = {
        {"decrypt", [](actionEncrypt& a) { a.jobIsToEncrypt = false; }, " jobIsToEncrypt='0'"},
        {"string storage", [](actionEncrypt& a) { a.keyStorage = 1; }, " jobIsToEncrypt='1' keyStorage='1'"},
        {"file storage hides the string key",
         [](actionEncrypt& a) {
             a.stringKey = QStringLiteral("QUJDREVGR0g=");
             a.fileNameKey = QStringLiteral("k.pelorium_key");
         },
         " jobIsToEncrypt='1' fileNameKey='k.pelorium_key'"},
        {"string storage keeps the file name",
         [](actionEncrypt& a) {
             a.keyStorage = 1;
             a.stringKey = QStringLiteral("QUJDREVGR0g=");
             a.fileNameKey = QStringLiteral("k");
         },
         " jobIsToEncrypt='1' keyStorage='1' fileNameKey='k' stringKey='QUJDREVGR0g='"},
        {"base64 off", [](actionEncrypt& a) { a.toFromBase64 = false; }, " jobIsToEncrypt='1' base64='0'"},
        {"extract flags",
         [](actionEncrypt& a) {
             a.extractPrefix = true;
             a.extractLength = true;
         },
         " jobIsToEncrypt='1' extractPrefix='1' extractLength='1'"},
        {"prefix name back to default", [](actionEncrypt& a) { a.colNameForPrefix = QStringLiteral("Prefix_"); },
         " jobIsToEncrypt='1'"},
        {"empty prefix name", [](actionEncrypt& a) { a.colNameForPrefix = QLatin1String(""); },
         " jobIsToEncrypt='1' colNameForPrefix=''"},
        {"names differing in case",
         [](actionEncrypt& a) {
             a.colNameForPrefix = QStringLiteral("prefix_");
             a.colNameForLength = QStringLiteral("LEN_");
         },
         " jobIsToEncrypt='1' colNameForPrefix='prefix_' colNameForLength='LEN_'"},
        {"prefix length 3", [](actionEncrypt& a) { a.prefixLength = 3; }, " jobIsToEncrypt='1'"},
        {"prefix length 0", [](actionEncrypt& a) { a.prefixLength = 0; }, " jobIsToEncrypt='1' prefixLength='0'"},
        {"prefix length 4", [](actionEncrypt& a) { a.prefixLength = 4; }, " jobIsToEncrypt='1' prefixLength='4'"},
        {"negative numbers",
         [](actionEncrypt& a) {
             a.keyStorage = -1;
             a.prefixLength = -20;
         },
         " jobIsToEncrypt='1' keyStorage='-1' prefixLength='-20'"},
        {"escaped strings",
         [](actionEncrypt& a) {
             a.fileNameKey = QStringLiteral("a'b\"c<d>&e\tf");
             a.colNameForLength = QStringLiteral("L\u00e9n\U0001F600");
         },
         " jobIsToEncrypt='1' fileNameKey='a&apos;b&quot;c&lt;d&gt;&amp;e&#9;f' colNameForLength='L\u00e9n\U0001F600'"},
    };
    for (const Case& c : cases) {
        actionEncrypt a(XMLNode::emptyNode(), nullptr);
        c.set(a);
        EXPECT_EQ(ownAttributes(a), QString::fromUtf8(c.attributes)) << c.name;
    }
}

TEST(ActionObject, Base64FlagIsReadFromOneAttributeAndWrittenAsAnother) {
    actionEncrypt off(element(QStringLiteral("<Encrypt toFromBase64='0'/>")), nullptr);
    EXPECT_FALSE(off.toFromBase64);
    EXPECT_EQ(ownAttributes(off), QStringLiteral(" jobIsToEncrypt='1' base64='0'"));
    actionEncrypt reloaded(element(saved(off)), nullptr);
    EXPECT_TRUE(reloaded.toFromBase64) << "a saved false comes back as true";
    actionEncrypt legacy(element(QStringLiteral("<Encrypt base64='0'/>")), nullptr);
    EXPECT_TRUE(legacy.toFromBase64);
}

TEST(ActionObject, UnusualStorageValueIsKept) {
    actionEncrypt a(element(QStringLiteral("<Encrypt keyStorage='7' stringKey='QUJDREVGR0g='/>")), nullptr);
    EXPECT_EQ(a.keyStorage, 7);
    EXPECT_EQ(ownAttributes(a), QStringLiteral(" jobIsToEncrypt='1' keyStorage='7' stringKey='QUJDREVGR0g='"));
}

TEST(ActionObject, MalformedAttributesTakeTheirDefaults) {
    actionEncrypt a(element(QStringLiteral("<Encrypt keyStorage='x' jobIsToEncrypt='maybe' prefixLength='3.5' "
                                           "extractPrefix='' colNameForPrefix=''/>")),
                    nullptr);
    EXPECT_EQ(a.keyStorage, 0);
    EXPECT_TRUE(a.jobIsToEncrypt);
    EXPECT_EQ(a.prefixLength, 3);
    EXPECT_FALSE(a.extractPrefix);
    EXPECT_TRUE(a.colNameForPrefix.isEmpty()) << "an empty text is a value, not an absence";
}

TEST(ActionObject, EverythingSurvivesSaveAndLoad) {
    actionEncrypt a(XMLNode::emptyNode(), nullptr);
    a.jobIsToEncrypt = false;
    a.keyStorage = 1;
    a.stringKey = QStringLiteral("${KEY}");
    a.fileNameKey = QStringLiteral("keys/it's here.pelorium_key");
    a.extractPrefix = true;
    a.extractLength = true;
    a.colNameForPrefix = QStringLiteral("P <1>");
    a.colNameForLength = QStringLiteral("L&");
    a.prefixLength = 999999999;
    a.columnNames = QStringList{QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("B"),
                                QStringLiteral("name with 'quotes' & <tags>\n")};
    const QString first = saved(a);
    actionEncrypt b(element(first), nullptr);
    EXPECT_EQ(b.jobIsToEncrypt, a.jobIsToEncrypt);
    EXPECT_EQ(b.keyStorage, a.keyStorage);
    EXPECT_EQ(b.stringKey, a.stringKey);
    EXPECT_EQ(b.fileNameKey, a.fileNameKey);
    EXPECT_EQ(b.extractPrefix, a.extractPrefix);
    EXPECT_EQ(b.extractLength, a.extractLength);
    EXPECT_EQ(b.colNameForPrefix, a.colNameForPrefix);
    EXPECT_EQ(b.colNameForLength, a.colNameForLength);
    EXPECT_EQ(b.prefixLength, a.prefixLength);
    EXPECT_EQ(b.columnNames, a.columnNames);
    EXPECT_EQ(saved(b), first);
}

TEST(ActionObject, Metadata) {
    actionEncrypt a(XMLNode::emptyNode(), nullptr);
    EXPECT_STREQ(a.typeName(), "Encrypt");
    EXPECT_EQ(a.description(), QStringLiteral("Encrypt/Decrypt a column (for anonymization)"));
    EXPECT_EQ(a.categories(), QStringList{QStringLiteral("800_Other")});
    EXPECT_EQ(a.classIds(), QStringList{QStringLiteral("PeloriumPluginCDR.Encrypt")});
    QStringList words = a.keywords();
    words.clear();
    EXPECT_EQ(a.keywords(), (QStringList{"encrypt", "decrypt", "crypt", "anonym"}));
}

TEST(ActionObject, NewFromXmlBuildsAnIndependentAction) {
    GlobalParameters gp(QStringLiteral("/tmp"));
    actionEncrypt a(XMLNode::emptyNode(), nullptr);
    XMLNode node = element(QStringLiteral("<Encrypt extractLength='1'><column name='A'/></Encrypt>"));
    ActionItem* made = a.newFromXML(node, &gp);
    ASSERT_NE(made, nullptr);
    auto* b = dynamic_cast<actionEncrypt*>(made);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->extractLength);
    EXPECT_EQ(b->columnNames, QStringList{QStringLiteral("A")});
    EXPECT_EQ(b->globalParameters(), &gp);
    EXPECT_EQ(node.getAttribute("extractLength"), QStringLiteral("1")) << "the caller's node is unaffected";
    delete made;
}

TEST(ActionObject, InitAndCloseFrameARun) {
    actionEncrypt a(XMLNode::emptyNode(), nullptr);
    a.rowCounter = 12;
    a.warningCount = 3;
    a.selectedColumns = {1, 2};
    a.outputBuffer.alloc(100);
    a.scratchBuffer.alloc(100);
    EXPECT_EQ(a.init(), 0);
    EXPECT_EQ(a.rowCounter, 0u);
    EXPECT_EQ(a.warningCount, 0);
    EXPECT_EQ(a.selectedColumns.size(), 2u) << "init leaves the columns to close";
    EXPECT_EQ(a.close(), 0);
    EXPECT_TRUE(a.selectedColumns.empty());
    EXPECT_EQ(a.outputBuffer.capacity(), 0u);
    EXPECT_EQ(a.scratchBuffer.capacity(), 0u);
}

TEST(ActionObject, CloneKeepsTheParameters) {
    actionEncrypt a(element(QStringLiteral("<Encrypt prefixLength='9'><column name='x'/></Encrypt>")), nullptr);
    ActionItem* c = a.clone();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(static_cast<actionEncrypt*>(c)->prefixLength, 9);
    EXPECT_EQ(static_cast<actionEncrypt*>(c)->columnNames, QStringList{QStringLiteral("x")});
    delete c;
}

namespace {

// DES actions save the bytes they always saved: the example files as they
// stand, and every DES element with nothing of the cipher in it (an explicit
// cipher='des', or a context DES does not take, is not written back).
TEST(ActionObject, DesActionsSaveWhatTheyAlwaysSaved) {
    for (const char* name : {"encrypt.xml", "decrypt.xml"}) {
        QFile file(QStringLiteral(PELORIUM_SOURCE_DIR "/examples/") + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        const QString text = QString::fromUtf8(file.readAll());
        actionEncrypt a(element(text), nullptr);
        EXPECT_EQ(saved(a), text) << name;
    }
    const QString des = QStringLiteral("<Encrypt version='2.51' jobIsToEncrypt='0' keyStorage='1' stringKey='${K}' "
                                       "extractPrefix='1' prefixLength='4'>\n  <column name='a'/>\n</Encrypt>\n");
    for (const char* extra : {"", " cipher='des'", " cipher='des' sivContext='column'"}) {
        QString text = des;
        actionEncrypt a(element(text.insert(text.indexOf(QLatin1Char('>')), QLatin1String(extra))), nullptr);
        EXPECT_EQ(saved(a), des) << extra;
    }
    actionEncrypt siv(element(QStringLiteral("<Encrypt version='2.51' cipher='aes-siv' sivContext='column'/>")), nullptr);
    EXPECT_EQ(ownAttributes(siv), QStringLiteral(" jobIsToEncrypt='1' cipher='aes-siv' sivContext='column'"));
}

} // namespace
