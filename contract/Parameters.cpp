#include "contract/Parameters.h"

#include "contract/KeyMaterial.h"

namespace contract {

namespace {

// A map of values read as an element is read: what is missing or of another
// type takes the default (a text is not read as a number here).
struct ValueSource {
    const QVariantMap& values;

    template <class T>
    T attribute(const char* name, const T& fallback) const {
        const auto it = values.constFind(QString::fromLatin1(name));
        return it != values.constEnd() && it->userType() == qMetaTypeId<T>() ? it->value<T>() : fallback;
    }
    QStringList stringList() const { return values.value(QStringLiteral("columnNames")).toStringList(); }
};

} // namespace

Parameters Parameters::fromValues(const QVariantMap& values) {
    Parameters p;
    readParameters(p, ValueSource{values});
    return p;
}

bool holdsKeyInClear(const Parameters& p) {
    return !p.keyInFile() && keyTextHasLiteralPart(p.stringKey);
}

} // namespace contract
