#include "contract/Cipher.h"

namespace contract {

bool readCipherChoice(const QString& cipher, const QString& context, CipherChoice* choice, QString* problem) {
    QString why;
    if (cipher.isNull() || cipher == QLatin1String(kCipherDes))
        choice->cipher = Cipher::Des;
    else if (cipher == QLatin1String(kCipherAesSiv))
        choice->cipher = Cipher::AesSiv;
    else
        why = QStringLiteral("cipher '%1' is not known (%2 or %3)")
                  .arg(cipher, QLatin1String(kCipherDes), QLatin1String(kCipherAesSiv));
    choice->columnContext = context == QLatin1String(kSivContextColumn);
    if (why.isEmpty() && !context.isNull() && !choice->columnContext)
        why = QStringLiteral("sivContext '%1' is not known (%2)").arg(context, QLatin1String(kSivContextColumn));
    // A context asked for where DES cannot give it: the values would not be
    // bound to their columns, whatever the file says.
    if (why.isEmpty() && choice->columnContext && choice->cipher != Cipher::AesSiv)
        why = QStringLiteral("sivContext='%1' goes with cipher='%2'")
                  .arg(QLatin1String(kSivContextColumn), QLatin1String(kCipherAesSiv));
    if (problem) *problem = why;
    return why.isEmpty();
}

QString cipherText(Cipher cipher) {
    return QLatin1String(cipher == Cipher::AesSiv ? kCipherAesSiv : kCipherDes);
}

QString cipherName(Cipher cipher) {
    return cipher == Cipher::AesSiv ? QStringLiteral("AES-SIV") : QStringLiteral("DES");
}

const KeyKind& keyKind(Cipher cipher) {
    return cipher == Cipher::AesSiv ? sivKeys() : desKeys();
}

} // namespace contract
