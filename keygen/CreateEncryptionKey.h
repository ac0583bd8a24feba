// The dialog that makes a new key from the user's mouse movements.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QPoint>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "contract/KeyMaterial.h"

// The form CreateEncryptionKey.ui, turned into Ui::CreateEncryptionKey by uic
// (CMake's AUTOUIC).
#include "ui_CreateEncryptionKey.h"

class actionEncrypt;

class CreateEncryptionKey : public QDialog {
    Q_OBJECT

public:
    CreateEncryptionKey(QWidget* parent, actionEncrypt* action);
    ~CreateEncryptionKey() override;

    // Where the pointer position, the clock, the system's random bytes and
    // the save chooser come from. The defaults are QCursor::pos(), the
    // millisecond of the time of day, getrandom(2) and
    // a file dialog that saves (a name typed without an extension gets
    // .pelorium_key); tests put their own in place. A system
    // source returns false when it has no bytes to give.
    using PointerSource = QPoint (*)();
    using ClockSource = int (*)();
    using SystemBytesSource = bool (*)(unsigned char* out, std::size_t n);
    using SaveChooser = QString (*)(QWidget* parent, const QString& caption, const QString& startPath,
                                    const QString& filter);
    static PointerSource pointerSource;
    static ClockSource clockSource;
    static SystemBytesSource systemBytesSource;
    static SaveChooser saveChooser;

    // Read by the caller after the modal run.
    QString resultText;   // the key's Base64 text, or the stored key-file name
    bool keyCreated = false;

protected:
    void timerEvent(QTimerEvent* event) override;

private slots:
    void on_cbLongKey_clicked(bool b);
    void on_pbCancel_clicked();

private:
    friend struct CreateEncryptionKeyProbe;

    void scheduleStep();
    void samplingStep();
    void tick();
    void finishRun();
    contract::SecretBytes keyMaterial() const;
    bool combineWithSystemBytes(contract::SecretBytes& key) const;
    void showError(const QString& text);

    actionEncrypt* action;

    Ui::CreateEncryptionKey ui; // its widgets belong to the dialog

    uint32_t randomState = 0;
    int tickCount = 0;            // ticks handled so far
    int durationTicks = 500;      // 500 for an 8-byte key, 1500 for 24 bytes
    int sampleIndex = 0;          // next key byte to sample
    std::vector<int> sampleTicks; // ticks at which samples are due
    std::vector<unsigned char> keyBytes;
    QBasicTimer tickTimer;        // 10 ms; the dialog is its receiver
    bool longKey = false;         // decides the key length at output
};
