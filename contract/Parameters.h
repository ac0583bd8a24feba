// The Encrypt action's parameters as its saved element holds them: every
// attribute with its name, its default and when save writes it, in one
// table. The action's save and load, `pelorium new`, `pelorium run` and the
// edit window all go through it, so an attribute is one entry here.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <type_traits>

#include "contract/Cipher.h"

namespace contract {

// The element, and the version save writes into it.
constexpr char kElementName[] = "Encrypt";
constexpr double kVersion = 2.51;

// Where keyStorage says the key is: kKeyInFile, the file fileNameKey; any
// other value the text stringKey (the panel and the front ends write
// kKeyInText).
constexpr int kKeyInFile = 0;
constexpr int kKeyInText = 1;
inline bool keyInFile(int keyStorage) {
    return keyStorage == kKeyInFile;
}

// When save writes an attribute.
enum class Written {
    Always,
    UnlessDefault, // the value differs from the default
    UnlessEmpty,   // a text that is not empty
    IfKeyString,   // a text that is not empty, while the key is taken from the text
    IfContext,     // a text that is not empty, while the cipher takes a context (AES-SIV)
    Never,         // read only
};

template <class T>
struct Attribute {
    const char* name;
    T fallback; // when absent, or not readable as a T
    Written written;
    bool read = true; // false: written under a name it is not read by
};

// Every attribute with the field that holds it, in the order save writes
// them. P is Parameters or the action itself, which keeps the same fields
// under the same names.
template <class P, class Visit>
void forEachAttribute(P& p, Visit&& visit) {
    visit(Attribute<bool>{"jobIsToEncrypt", true, Written::Always}, p.jobIsToEncrypt);
    visit(Attribute<int>{"keyStorage", kKeyInFile, Written::UnlessDefault}, p.keyStorage);
    // The panel's Base64 flag is read as toFromBase64 (below) but written as
    // base64, so a saved false comes back true.
    visit(Attribute<bool>{"base64", true, Written::UnlessDefault, false}, p.toFromBase64);
    visit(Attribute<QString>{"fileNameKey", QString(), Written::UnlessEmpty}, p.fileNameKey);
    visit(Attribute<QString>{"stringKey", QString(), Written::IfKeyString}, p.stringKey);
    visit(Attribute<bool>{"extractPrefix", false, Written::UnlessDefault}, p.extractPrefix);
    visit(Attribute<bool>{"extractLength", false, Written::UnlessDefault}, p.extractLength);
    visit(Attribute<QString>{"colNameForPrefix", QStringLiteral("Prefix_"), Written::UnlessDefault}, p.colNameForPrefix);
    visit(Attribute<QString>{"colNameForLength", QStringLiteral("Length_"), Written::UnlessDefault}, p.colNameForLength);
    visit(Attribute<int>{"prefixLength", 3, Written::UnlessDefault}, p.prefixLength);
    // The check value of the key the action was made with (6 hex digits, see
    // KeyMaterial.h): a run refuses another key before it reads the table.
    visit(Attribute<QString>{"keyCheck", QString(), Written::UnlessEmpty}, p.keyCheck);
    // The cipher (Cipher.h): absent or "des" is DES, which writes nothing
    // new, so that a DES action saves what it always saved; sivContext only
    // with AES-SIV.
    visit(Attribute<QString>{"cipher", QStringLiteral("des"), Written::UnlessDefault}, p.cipher);
    visit(Attribute<QString>{"sivContext", QString(), Written::IfContext}, p.sivContext);
    visit(Attribute<bool>{"toFromBase64", true, Written::Never}, p.toFromBase64);
}

// Sets every field that is read to what source gives for its attribute:
// source.attribute(name, fallback) for a bool, an int and a QString (the
// host's XMLNode, or a map of values), source.stringList() the names.
template <class P, class Source>
void readParameters(P& p, const Source& source) {
    forEachAttribute(p, [&source](const auto& a, auto& field) {
        if (a.read) field = source.attribute(a.name, a.fallback);
    });
    p.columnNames = source.stringList();
}

inline QString attributeText(bool v) {
    return QString(QLatin1Char(v ? '1' : '0'));
}
inline QString attributeText(int v) {
    return QString::number(v);
}
inline const QString& attributeText(const QString& v) {
    return v;
}

template <class T, class P>
bool isWritten(const Attribute<T>& a, const T& value, const P& p) {
    switch (a.written) {
    case Written::Always: return true;
    case Written::UnlessDefault: return !(value == a.fallback);
    case Written::UnlessEmpty: return !attributeText(value).isEmpty();
    case Written::IfKeyString: return !attributeText(value).isEmpty() && !keyInFile(p.keyStorage);
    case Written::IfContext: {
        const CipherTraits* cipher = findCipher(p.cipher);
        return !attributeText(value).isEmpty() && cipher && cipher->takesContext;
    }
    case Written::Never: break;
    }
    return false;
}

// The attributes save writes, in its order: write(name, text) for each, the
// text not yet escaped (flags 1 or 0, numbers in decimal).
template <class P, class Write>
void writeAttributes(const P& p, Write&& write) {
    forEachAttribute(p, [&](const auto& a, const auto& value) {
        if (isWritten(a, value, p)) write(a.name, attributeText(value));
    });
}

// The parameters as plain values: what `pelorium new` builds from options
// and what the commands and the window read of an action.
struct Parameters {
    Parameters() {
        forEachAttribute(*this, [](const auto& a, auto& field) {
            if (a.read) field = a.fallback;
        });
    }

    int keyStorage;
    QStringList columnNames;
    bool jobIsToEncrypt;
    bool toFromBase64;
    bool extractPrefix;
    bool extractLength;
    QString fileNameKey;
    QString colNameForPrefix;
    QString colNameForLength;
    QString stringKey;
    int prefixLength;
    QString keyCheck;
    QString cipher;
    QString sivContext;

    bool keyInFile() const { return contract::keyInFile(keyStorage); }
    // The action's cipher (Cipher.h); the default for one this version does
    // not know, which is refused before its key is read.
    const CipherTraits& cipherTraits() const;
    // The cipher that cipher and sivContext choose (Cipher.h); false, with
    // *problem, when they name one this version does not know.
    bool cipherChoice(CipherChoice* choice, QString* problem = nullptr) const {
        return readCipherChoice(cipher, sivContext, choice, problem);
    }

    // From what an action tells of itself (ActionItem::parameterValues): the
    // attributes' values by their names, the names under "columnNames".
    static Parameters fromValues(const QVariantMap& values);
};

// Sets the fields whose attributes values names, with a value of the
// field's type (as ActionItem::parameterValues gives them); the others stay.
template <class P>
void assignValues(P& p, const QVariantMap& values) {
    forEachAttribute(p, [&values](const auto& a, auto& field) {
        using T = std::decay_t<decltype(field)>;
        const auto it = values.constFind(QString::fromLatin1(a.name));
        if (a.read && it != values.constEnd() && it->userType() == qMetaTypeId<T>()) field = it->template value<T>();
    });
    const auto names = values.constFind(QStringLiteral("columnNames"));
    if (names != values.constEnd() && names->userType() == QMetaType::QStringList) p.columnNames = names->toStringList();
}

// What ActionItem::parameterValues gives for p.
template <class P>
QVariantMap parameterValues(P& p) {
    QVariantMap values;
    forEachAttribute(p, [&values](const auto& a, const auto& field) {
        if (a.read) values.insert(QString::fromLatin1(a.name), field);
    });
    values.insert(QStringLiteral("columnNames"), p.columnNames);
    return values;
}

// Whether output column `column` of an encrypting run holds lengths: the
// columns after the input's are the prefix columns, then the length columns,
// as many of each as columns are processed. The action leaves their types
// unset; a host that keeps columns by type (a DataFrame) asks here.
bool isLengthColumn(const Parameters& p, int inputColumns, int outputColumns, int column);

// True when the parameters hold key material in clear: a key taken from a
// text that has anything of a key outside its "${NAME}" references.
bool holdsKeyInClear(const Parameters& p);

} // namespace contract
