// The dialog that makes a new key from the user's mouse movements.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QString>
#include <cstdint>
#include <vector>

class actionEncrypt;

class CreateEncryptionKey : public QDialog {
    Q_OBJECT

public:
    CreateEncryptionKey(QWidget* parent, actionEncrypt* action);
    ~CreateEncryptionKey() override;

    // Read by the caller after the modal run.
    QString resultText;   // the key's Base64 text, or the stored key-file name
    bool keyCreated = false;
};
