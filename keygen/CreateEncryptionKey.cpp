#include "CreateEncryptionKey.h"

// Placeholder until the key dialog is built: makes no key.
CreateEncryptionKey::CreateEncryptionKey(QWidget* parent, actionEncrypt*) : QDialog(parent) {}

CreateEncryptionKey::~CreateEncryptionKey() = default;
