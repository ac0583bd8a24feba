#include "keygen/NewKey.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "contract/KeyFile.h"
#include "contract/KeyMaterial.h"
#include "host/platform/ActionItem.h"
#include "host/platform/GlobalParameters.h"
#include "keygen/CreateEncryptionKey.h"

namespace {

void showError(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QStringLiteral("Key Creation Error"), text, QMessageBox::Ok, QMessageBox::NoButton);
}

QString translated(const char* text) {
    return QCoreApplication::translate("CreateEncryptionKey", text);
}

} // namespace

bool handBackKey(QWidget* parent, const KeyDestination& to, const contract::SecretBytes& key, QString* resultText) {
    if (!to.inFile) {
        *resultText = contract::keyText(key);
        return true;
    }
    // An action without a key file yet is offered one beside it, named as
    // the command line's examples name them.
    const QString startPath =
        to.owner->expandFile(to.fileNameKey.isEmpty() ? QStringLiteral("key.pelorium_key") : to.fileNameKey);
    const QString fileName = CreateEncryptionKey::saveChooser(parent, translated("Choose Pelorium key file for save..."),
                                                              startPath,
                                                              translated("Pelorium key Files (*.pelorium_key);; All files (*.*)"));
    if (fileName.isEmpty()) return false;
    switch (writeKeyFile(fileName, key)) {
    case KeyFileResult::CannotOpen: showError(parent, QStringLiteral("Cannot open file '%1' for write").arg(fileName)); return false;
    case KeyFileResult::CannotWrite:
    case KeyFileResult::Exists: // the chooser replaces what the user chose
        showError(parent, QStringLiteral("Cannot write the key inside file '%1'").arg(fileName));
        return false;
    case KeyFileResult::Written: break;
    }
    // An action outside a graph has no parameters of its own; names are then
    // taken from the working folder, as expandFile does.
    const GlobalParameters* parameters = to.owner->globalParameters();
    *resultText = parameters ? parameters->contractFile(fileName) : GlobalParameters().contractFile(fileName);
    return true;
}

bool createSystemKey(QWidget* parent, const KeyDestination& to, int bytes, QString* resultText) {
    contract::SecretBytes key(bytes);
    if (!CreateEncryptionKey::systemBytesSource(key.data(), static_cast<size_t>(key.size()))) {
        showError(parent, QStringLiteral("Cannot read random bytes from the system"));
        return false;
    }
    return handBackKey(parent, to, key, resultText);
}
