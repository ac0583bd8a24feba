#include "editor/interface_actionEncrypt.h"

#include <QStringList>

#include "action/actionEncrypt.h"
#include "contract/Cipher.h"
#include "contract/KeyMaterial.h"
#include "contract/Parameters.h"
#include "host/platform/GlobalParameters.h"
#include "host/platform/HostUtils.h"
#include "host/platform/MainUI.h"
#include "keygen/CreateEncryptionKey.h"
#include "keygen/NewKey.h"

namespace {

interface_actionEncrypt::OpenFileChooser g_openFileChooser = nullptr;

const int kColumnListTextLength = 50;

} // namespace

void interface_actionEncrypt::setOpenFileChooser(OpenFileChooser chooser) {
    g_openFileChooser = chooser;
}

interface_actionEncrypt::interface_actionEncrypt(QWidget* parent, actionEncrypt* action)
    : UpdateClassWidget(parent), directionGroup(nullptr), action(action), guard(true) {
    // From here on the handlers are bound: loading the values below fires the
    // edits' change signals, which the guard makes them ignore.
    ui.setupUi(this);
    directionGroup.addButton(ui.rbEncrypt);
    directionGroup.addButton(ui.rbDecrypt);

    if (action->jobIsToEncrypt)
        ui.rbEncrypt->setChecked(true);
    else
        ui.rbDecrypt->setChecked(true);
    applyDirection(action->jobIsToEncrypt);

    if (contract::keyInFile(action->keyStorage))
        ui.rbFile->setChecked(true);
    else
        ui.rbString->setChecked(true);
    applyStorageVisibility();

    ui.cbBase64->setChecked(action->toFromBase64);
    ui.leFilenameKey->setText(action->fileNameKey);
    ui.leKey->setText(action->stringKey);
    applyKeyEchoMode();
    ui.pbColumnList->setText(stringFromStringList(QStringList(action->columnNames), kColumnListTextLength));

    ui.cbExtractPrefix->setChecked(action->extractPrefix);
    ui.cbExtractLength->setChecked(action->extractLength);
    ui.sbPrefixLength->setValue(action->prefixLength);
    ui.lePrefixName->setText(action->colNameForPrefix);
    ui.leLengthName->setText(action->colNameForLength);

    // One entry a cipher of the contract's table, in its order. A cipher
    // this version does not know shows as none and stays as it is.
    ui.cbCipher->clear();
    for (const contract::CipherTraits& c : contract::ciphers()) ui.cbCipher->addItem(tr(c.label));
    contract::CipherChoice cipher;
    if (contract::readCipherChoice(action->cipher, action->sivContext, &cipher)) {
        ui.cbCipher->setCurrentIndex(static_cast<int>(&cipher.traits() - contract::ciphers().begin()));
        ui.cbSivContext->setChecked(cipher.columnContext);
    } else {
        ui.cbCipher->setCurrentIndex(-1);
    }
    applyCipher();
    // Like the buttons' clicked(): a user's choice, not the panel's own setting.
    connect(ui.cbCipher, QOverload<int>::of(&QComboBox::activated), this, [this](int index) { chooseCipher(index); });
    connect(ui.cbSivContext, &QCheckBox::clicked, this, [this](bool on) { chooseContext(on); });

    applyExpertMode();
    guard = false;
}

interface_actionEncrypt::~interface_actionEncrypt() = default;

void interface_actionEncrypt::applyDirection(bool encrypt) {
    // These two labels are not translated.
    ui.cbBase64->setText(encrypt ? QStringLiteral("encrypt to base64") : QStringLiteral("decrypt from base64"));
    ui.tabWidget->setTabEnabled(ui.tabWidget->indexOf(ui.tab_2), encrypt);
}

void interface_actionEncrypt::applyStorageVisibility() {
    const bool inFile = contract::keyInFile(action->keyStorage);
    ui.labelFile->setVisible(inFile);
    ui.leFilenameKey->setVisible(inFile);
    ui.pbBrowse->setVisible(inFile);
    ui.labelKey->setVisible(!inFile);
    ui.leKey->setVisible(!inFile);
}

void interface_actionEncrypt::applyExpertMode() {
    ui.groupBoxKey->setEnabled(MainUI::userMode() == 1);
}

void interface_actionEncrypt::applyKeyEchoMode() {
    // A key written with a leading ">" is meant to be read; so is one that
    // only names environment variables ("${PELORIUM_KEY}"), which holds no
    // secret and whose names must be checked. Any other is masked.
    const QString& key = action->stringKey;
    const bool clear = key.startsWith(QLatin1Char('>')) || contract::keyTextOnlyNamesVariables(key);
    ui.leKey->setEchoMode(clear ? QLineEdit::Normal : QLineEdit::Password);
}

const contract::CipherTraits* interface_actionEncrypt::chosenCipher() const {
    return contract::findCipher(action->cipher.isNull() ? QLatin1String(contract::ciphers().begin()->text) : action->cipher);
}

bool interface_actionEncrypt::contextChosen() const {
    const contract::CipherTraits* cipher = chosenCipher();
    return cipher && cipher->takesContext;
}

void interface_actionEncrypt::applyCipher() {
    ui.cbSivContext->setEnabled(contextChosen());
}

void interface_actionEncrypt::chooseCipher(int index) {
    const contract::CipherTable all = contract::ciphers();
    if (index < 0 || index >= all.end() - all.begin()) return;
    const QString cipher = QLatin1String(all.begin()[index].text);
    if (action->cipher == cipher) return;
    action->cipher = cipher;
    // DES takes no context: the box keeps its state for a return to AES-SIV.
    action->sivContext = contextChosen() && ui.cbSivContext->isChecked() ? QLatin1String(contract::kSivContextColumn) : QString();
    applyCipher();
    propertiesChanged();
}

void interface_actionEncrypt::chooseContext(bool on) {
    action->sivContext = on ? QLatin1String(contract::kSivContextColumn) : QString();
    propertiesChanged();
}

bool interface_actionEncrypt::storeText(QString& field, const QString& value) {
    if (guard || field == value) return false;
    field = value;
    return true;
}

void interface_actionEncrypt::commitEdits() {
    on_leFilenameKey_textChanged(ui.leFilenameKey->text());
    on_leKey_textChanged(ui.leKey->text());
    on_sbPrefixLength_valueChanged(ui.sbPrefixLength->value());
    on_lePrefixName_textChanged(ui.lePrefixName->text());
    on_leLengthName_textChanged(ui.leLengthName->text());
}

void interface_actionEncrypt::userModeChanged() {
    applyExpertMode();
}

void interface_actionEncrypt::on_rbEncrypt_clicked() {
    if (action->jobIsToEncrypt) return;
    action->jobIsToEncrypt = true;
    applyDirection(true);
    propertiesChanged();
}

void interface_actionEncrypt::on_rbDecrypt_clicked() {
    if (!action->jobIsToEncrypt) return;
    action->jobIsToEncrypt = false;
    applyDirection(false);
    propertiesChanged();
}

void interface_actionEncrypt::on_pbBrowse_clicked() {
    const QString start = action->expandFile(action->fileNameKey);
    OpenFileChooser choose = g_openFileChooser ? g_openFileChooser : &QFileDialog::getOpenFileName;
    const QString chosen = choose(this, tr("Open Pelorium Key file"), start,
                                  tr("Pelorium key file (*.pelorium_key);; All files (*.*)"), nullptr,
                                  QFileDialog::Options());
    if (chosen.isEmpty() || chosen == start) return;
    // An action made without graph parameters takes names from the working
    // folder, as ActionItem::expandFile does.
    const GlobalParameters fallback;
    const GlobalParameters* parameters = action->globalParameters() ? action->globalParameters() : &fallback;
    action->fileNameKey = parameters->contractFile(chosen);
    ui.leFilenameKey->setText(action->fileNameKey);
    propertiesChanged();
}

void interface_actionEncrypt::on_pbCreateKey_clicked() {
    QString result;
    const contract::CipherTraits* cipher = chosenCipher();
    if (cipher && cipher->id != contract::Cipher::Des) {
        // Another cipher's key (AES-SIV's 64 bytes) comes from the system's
        // generator at once: the mouse dialog makes DES keys.
        if (!createSystemKey(this, keyDestinationOf(*action), cipher->keys.longBytes, &result)) return;
    } else {
        CreateEncryptionKey dialog(this, action);
        dialog.exec();
        // The dialog always ends by closing: only keyCreated tells success.
        if (!dialog.keyCreated) return;
        result = dialog.resultText;
    }
    if (contract::keyInFile(action->keyStorage)) {
        action->fileNameKey = result;
        ui.leFilenameKey->setText(action->fileNameKey);
    } else {
        action->stringKey = result;
        ui.leKey->setText(action->stringKey);
        // A fresh key is masked even when the one it replaced was shown.
        applyKeyEchoMode();
    }
    propertiesChanged();
}

void interface_actionEncrypt::on_pbColumnList_clicked() {
    bool confirmed = false;
    const QStringList chosen = MainUI::selectColumn(this, MainUI::editedGraph(), QStringList(action->columnNames), 0,
                                                    action, &confirmed, nullptr);
    if (!confirmed) return;
    action->columnNames = chosen;
    ui.pbColumnList->setText(stringFromStringList(chosen, kColumnListTextLength));
    propertiesChanged();
}

void interface_actionEncrypt::on_cbBase64_clicked(bool) {
    // Runs always read and write Base64: the box cannot be switched off.
    ui.cbBase64->setChecked(true);
}

void interface_actionEncrypt::on_leFilenameKey_textChanged(const QString& text) {
    if (!storeText(action->fileNameKey, text)) return;
    propertiesChanged();
}

// The key-storage switch is left unannounced on purpose: the panel's contract
// with its hosts has the two storage handlers call no propertiesChanged(). A
// host that must know of it, as the edit window does, listens to the buttons'
// clicked signals.
void interface_actionEncrypt::on_rbFile_clicked() {
    action->keyStorage = contract::kKeyInFile;
    applyStorageVisibility();
}

void interface_actionEncrypt::on_rbString_clicked() {
    action->keyStorage = contract::kKeyInText;
    applyStorageVisibility();
}

void interface_actionEncrypt::on_cbExtractPrefix_clicked(bool checked) {
    action->extractPrefix = checked;
    propertiesChanged();
}

void interface_actionEncrypt::on_cbExtractLength_clicked(bool checked) {
    action->extractLength = checked;
    propertiesChanged();
}

void interface_actionEncrypt::on_sbPrefixLength_valueChanged(int value) {
    if (guard || action->prefixLength == value) return;
    action->prefixLength = value;
    propertiesChanged();
}

void interface_actionEncrypt::on_lePrefixName_textChanged(const QString& text) {
    if (!storeText(action->colNameForPrefix, text)) return;
    propertiesChanged();
}

void interface_actionEncrypt::on_leKey_textChanged(const QString& text) {
    if (!storeText(action->stringKey, text)) return;
    applyKeyEchoMode();
    propertiesChanged();
}

void interface_actionEncrypt::on_leLengthName_textChanged(const QString& text) {
    if (!storeText(action->colNameForLength, text)) return;
    propertiesChanged();
}
