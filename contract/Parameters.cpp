#include "contract/Parameters.h"

#include "contract/KeyMaterial.h"

namespace contract {

Parameters Parameters::fromValues(const QVariantMap& values) {
    // What is missing or of another type keeps the default (a text is not
    // read as a number here).
    Parameters p;
    assignValues(p, values);
    return p;
}

const CipherTraits& Parameters::cipherTraits() const {
    CipherChoice choice;
    cipherChoice(&choice);
    return choice.traits();
}

bool holdsKeyInClear(const Parameters& p) {
    return !p.keyInFile() && keyTextHasLiteralPart(p.stringKey);
}

bool isLengthColumn(const Parameters& p, int inputColumns, int outputColumns, int column) {
    if (!p.jobIsToEncrypt || !p.extractLength || column < inputColumns || column >= outputColumns) return false;
    const int added = outputColumns - inputColumns;
    const int processed = p.extractPrefix ? added / 2 : added;
    return column >= outputColumns - processed;
}

} // namespace contract
