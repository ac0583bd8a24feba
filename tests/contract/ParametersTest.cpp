// The parameters' table: what save writes is what load reads, through the
// element's text, through an element built without text and through the
// values an action tells.
#include <gtest/gtest.h>

#include <QTextStream>
#include <vector>

#include "contract/Parameters.h"
#include "host/platform/XMLNode.h"

namespace {

using contract::Parameters;

// Every field, so that a field the table forgets shows.
QVariantMap all(const Parameters& p) {
    return contract::parameterValues(p);
}

// The element's text as the action's save writes it.
QString savedText(const Parameters& p) {
    QString text;
    QTextStream s(&text);
    ToXMLStringTool tool;
    s << "<Encrypt version='2.51'";
    contract::writeAttributes(p, [&](const char* name, const QString& value) {
        s << ' ' << name << "='" << tool.toXML(value) << '\'';
    });
    s << ">\n";
    toXML(p.columnNames, s);
    s << "</Encrypt>\n";
    s.flush();
    return text;
}

Parameters fromText(const QString& text) {
    QString error;
    const XMLNode node = XMLNode::parseString(text, &error);
    EXPECT_FALSE(node.isEmpty()) << error.toStdString();
    Parameters p;
    contract::readParameters(p, node);
    return p;
}

std::vector<Parameters> variations() {
    std::vector<Parameters> list(1);
    auto with = [&list](auto change) {
        Parameters p;
        change(p);
        list.push_back(p);
    };
    with([](Parameters& p) { p.jobIsToEncrypt = false; });
    with([](Parameters& p) { p.keyStorage = 7, p.stringKey = QStringLiteral("${K} 'x'&"); });
    with([](Parameters& p) { p.fileNameKey = QStringLiteral("keys/k.pelorium_key"), p.keyStorage = 1; });
    with([](Parameters& p) { p.extractPrefix = p.extractLength = true, p.prefixLength = -4; });
    with([](Parameters& p) { p.colNameForPrefix = QString(""), p.colNameForLength = QStringLiteral("L\t<"); });
    with([](Parameters& p) { p.columnNames = QStringList{QStringLiteral("a"), QStringLiteral(""), QStringLiteral("a")}; });
    with([](Parameters& p) { p.cipher = QStringLiteral("aes-siv"); });
    with([](Parameters& p) { p.cipher = QStringLiteral("aes-siv"), p.sivContext = QStringLiteral("column"); });
    with([](Parameters& p) { p.keyCheck = QStringLiteral("D5D44F"); });
    return list;
}

TEST(Parameters, WhatSaveWritesLoadReads) {
    for (const Parameters& p : variations()) {
        const QString text = savedText(p);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(all(fromText(text)), all(p));
        EXPECT_EQ(savedText(fromText(text)), text);
    }
}

TEST(Parameters, ValuesAnActionTellsReadBackAsItsParameters) {
    for (const Parameters& p : variations()) EXPECT_EQ(all(Parameters::fromValues(all(p))), all(p));
    // Nothing told, or of another kind: the defaults.
    QVariantMap odd;
    odd.insert(QStringLiteral("prefixLength"), QStringLiteral("many"));
    EXPECT_EQ(all(Parameters::fromValues(odd)), all(Parameters()));
    EXPECT_EQ(all(Parameters::fromValues(QVariantMap())), all(Parameters()));
}

TEST(Parameters, SaveWritesDefaultsOnlyWhereItMust) {
    EXPECT_EQ(savedText(Parameters()), QStringLiteral("<Encrypt version='2.51' jobIsToEncrypt='1'>\n</Encrypt>\n"));
    Parameters p;
    p.toFromBase64 = false;
    p.stringKey = QStringLiteral("k"); // kept out: the key is taken from the file
    p.colNameForPrefix = QString("");
    EXPECT_EQ(savedText(p), QStringLiteral("<Encrypt version='2.51' jobIsToEncrypt='1' base64='0' colNameForPrefix=''>\n"
                                           "</Encrypt>\n"));
    // The base64 flag is written under a name it is not read by.
    EXPECT_TRUE(fromText(savedText(p)).toFromBase64);
}

// A DES action saves what it always saved: no cipher attribute, and no
// context, which only AES-SIV takes.
TEST(Parameters, TheCipherIsWrittenOnlyForAesSiv) {
    const struct {
        const char* cipher;
        const char* context;
        const char* saved;
    } table[] = {
        {"des", nullptr, ""},
        {"des", "column", ""},
        {"aes-siv", nullptr, " cipher='aes-siv'"},
        {"aes-siv", "column", " cipher='aes-siv' sivContext='column'"},
    };
    for (const auto& t : table) {
        Parameters p;
        p.cipher = QString::fromLatin1(t.cipher);
        p.sivContext = t.context ? QString::fromLatin1(t.context) : QString();
        EXPECT_EQ(savedText(p), QStringLiteral("<Encrypt version='2.51' jobIsToEncrypt='1'%1>\n</Encrypt>\n")
                                    .arg(QLatin1String(t.saved)))
            << t.cipher << " " << (t.context ? t.context : "-");
    }
    // An explicit des reads as the default and is not written back.
    const Parameters des = fromText(QStringLiteral("<Encrypt version='2.51' jobIsToEncrypt='1' cipher='des'/>"));
    EXPECT_EQ(savedText(des), savedText(Parameters()));
}

TEST(Parameters, TheCipherAttributesChooseOrAreRefused) {
    using contract::Cipher;
    const struct {
        const char* cipher; // null: absent
        const char* context;
        bool known;
        Cipher chosen;
        bool columnContext;
        const char* problem;
    } table[] = {
        {nullptr, nullptr, true, Cipher::Des, false, ""},
        {"des", nullptr, true, Cipher::Des, false, ""},
        {"aes-siv", nullptr, true, Cipher::AesSiv, false, ""},
        {"aes-siv", "column", true, Cipher::AesSiv, true, ""},
        {"AES-SIV", nullptr, false, Cipher::Des, false, "cipher 'AES-SIV' is not known (des or aes-siv)"},
        {"", nullptr, false, Cipher::Des, false, "cipher '' is not known (des or aes-siv)"},
        {"aes-siv", "", false, Cipher::AesSiv, false, "sivContext '' is not known (column)"},
        {"aes-siv", "table", false, Cipher::AesSiv, false, "sivContext 'table' is not known (column)"},
        {nullptr, "column", false, Cipher::Des, true, "sivContext='column' goes with cipher='aes-siv'"},
    };
    for (const auto& t : table) {
        Parameters p;
        p.cipher = t.cipher ? QString::fromLatin1(t.cipher) : QString();
        p.sivContext = t.context ? QString::fromLatin1(t.context) : QString();
        contract::CipherChoice choice;
        QString problem;
        SCOPED_TRACE(std::string(t.cipher ? t.cipher : "-") + " " + (t.context ? t.context : "-"));
        EXPECT_EQ(p.cipherChoice(&choice, &problem), t.known);
        EXPECT_EQ(problem, QLatin1String(t.problem));
        if (t.known) {
            EXPECT_EQ(choice.cipher, t.chosen);
            EXPECT_EQ(choice.columnContext, t.columnContext);
        }
    }
}

TEST(Parameters, AnElementBuiltWithoutTextReadsAsItsText) {
    for (const Parameters& p : variations()) {
        XMLNode element = XMLNode::newElement(QStringLiteral("Encrypt"));
        contract::writeAttributes(p, [&element](const char* name, const QString& value) {
            element.setAttribute(QLatin1String(name), value);
        });
        element.setStringList(p.columnNames);
        Parameters back;
        contract::readParameters(back, element);
        EXPECT_EQ(all(back), all(fromText(savedText(p))));
    }
}

TEST(Parameters, KeyInClearIsALiteralKeyTextTheRunReads) {
    struct Case {
        int storage;
        const char* text;
        bool inClear;
    } cases[] = {{1, "pIPAKtll9Do=", true}, {1, "${A}${B}", false}, {1, "${UNSET}pIPAKtll9Do=", true},
                 {1, "", false},           {0, "pIPAKtll9Do=", false}, {2, " ${K} ", false}};
    for (const Case& c : cases) {
        Parameters p;
        p.keyStorage = c.storage;
        p.stringKey = QString::fromLatin1(c.text);
        EXPECT_EQ(contract::holdsKeyInClear(p), c.inClear) << c.storage << " " << c.text;
    }
}

TEST(Parameters, TheKeyCheckValueGoesLastAndOnlyWhenThere) {
    Parameters p;
    p.prefixLength = 4;
    p.keyCheck = QStringLiteral("D5D44F");
    EXPECT_EQ(savedText(p),
              QStringLiteral("<Encrypt version='2.51' jobIsToEncrypt='1' prefixLength='4' keyCheck='D5D44F'>\n</Encrypt>\n"));
    // Set through the values an action takes, the rest left as it was.
    QVariantMap values;
    values.insert(QStringLiteral("keyCheck"), QString());
    values.insert(QStringLiteral("prefixLength"), QStringLiteral("5")); // not an int: ignored
    contract::assignValues(p, values);
    EXPECT_EQ(p.prefixLength, 4);
    EXPECT_EQ(savedText(p), QStringLiteral("<Encrypt version='2.51' jobIsToEncrypt='1' prefixLength='4'>\n</Encrypt>\n"));
}

TEST(Parameters, LengthColumnsAreTheLastOfTheAddedOnes) {
    // Three input columns, two processed: prefix columns 3 and 4, then the
    // length columns 5 and 6.
    struct Case {
        bool encrypt, prefix, length;
        int outputColumns;
        std::vector<int> lengthColumns;
    } cases[] = {{true, true, true, 7, {5, 6}},
                 {true, false, true, 5, {3, 4}},
                 {true, true, false, 5, {}},
                 {false, true, true, 3, {}}};
    for (const Case& c : cases) {
        Parameters p;
        p.jobIsToEncrypt = c.encrypt;
        p.extractPrefix = c.prefix;
        p.extractLength = c.length;
        std::vector<int> found;
        for (int j = 0; j < c.outputColumns + 1; ++j)
            if (contract::isLengthColumn(p, 3, c.outputColumns, j)) found.push_back(j);
        EXPECT_EQ(found, c.lengthColumns) << c.encrypt << c.prefix << c.length;
    }
}

} // namespace
