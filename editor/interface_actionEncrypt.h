// The Encrypt action's parameter panel. Every change is written into the
// action at once and announced with propertiesChanged().
#pragma once

#include <QButtonGroup>
#include <QFileDialog>
#include <QString>

#include "contract/Cipher.h"
#include "editor/interface_actionEncryptForm.h"
#include "host/platform/UpdateClassWidget.h"

class actionEncrypt;

class interface_actionEncrypt : public UpdateClassWidget {
    Q_OBJECT

public:
    interface_actionEncrypt(QWidget* parent, actionEncrypt* action);
    ~interface_actionEncrypt() override;

    void commitEdits() override;
    void userModeChanged() override;

    // The key-file chooser, QFileDialog::getOpenFileName unless replaced
    // (tests drive the panel without a real file dialog). Null restores it.
    typedef QString (*OpenFileChooser)(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter, QString* selectedFilter, QFileDialog::Options options);
    static void setOpenFileChooser(OpenFileChooser chooser);

private slots:
    void on_rbEncrypt_clicked();
    void on_rbDecrypt_clicked();
    void on_pbBrowse_clicked();
    void on_pbCreateKey_clicked();
    void on_pbColumnList_clicked();
    void on_cbBase64_clicked(bool checked);
    void on_leFilenameKey_textChanged(const QString& text);
    void on_rbFile_clicked();
    void on_rbString_clicked();
    void on_cbExtractPrefix_clicked(bool checked);
    void on_cbExtractLength_clicked(bool checked);
    void on_sbPrefixLength_valueChanged(int value);
    void on_lePrefixName_textChanged(const QString& text);
    void on_leKey_textChanged(const QString& text);
    void on_leLengthName_textChanged(const QString& text);

private:
    void applyDirection(bool encrypt);
    void applyStorageVisibility();
    void applyExpertMode();
    void applyKeyEchoMode();
    // The cipher's controls: the choice, and the context that only AES-SIV
    // takes. Bound to their signals in the constructor rather than as slots:
    // the panel's handlers stay the fifteen its hosts know.
    const contract::CipherTraits* chosenCipher() const; // null: one this version does not know
    bool contextChosen() const;
    void applyCipher();
    void chooseCipher(int index);
    void chooseContext(bool on);
    // Stores value into field when it differs; true when it did.
    bool storeText(QString& field, const QString& value);

    QButtonGroup directionGroup;
    Ui_interface_actionEncrypt ui;
    actionEncrypt* action;
    bool guard;
};
