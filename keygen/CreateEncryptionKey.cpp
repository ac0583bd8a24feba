#include "keygen/CreateEncryptionKey.h"

#include <QCursor>
#include <QFileDialog>
#include <QMessageBox>
#include <QTime>
#include <QTimerEvent>

#include "action/actionEncrypt.h"
#include "contract/KeyMaterial.h"
#include "contract/Parameters.h"
#include "contract/SystemRandom.h"
#include "keygen/KeySampling.h"
#include "keygen/NewKey.h"

namespace {

constexpr int kShortKeyTicks = 500;
constexpr int kLongKeyTicks = 1500;
constexpr int kTickMilliseconds = 10;

QPoint realPointer() {
    return QCursor::pos();
}

int realMillisecond() {
    return QTime::currentTime().msec();
}

// The extension the command line's key files have: a name typed without one
// gets it.
const char kKeyFileSuffix[] = "pelorium_key";

QString realSaveChooser(QWidget* parent, const QString& caption, const QString& startPath,
                        const QString& filter) {
    QFileDialog chooser(parent, caption, startPath, filter);
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setDefaultSuffix(QLatin1String(kKeyFileSuffix));
    return chooser.exec() == QDialog::Accepted ? chooser.selectedFiles().value(0) : QString();
}

} // namespace

CreateEncryptionKey::PointerSource CreateEncryptionKey::pointerSource = &realPointer;
CreateEncryptionKey::ClockSource CreateEncryptionKey::clockSource = &realMillisecond;
CreateEncryptionKey::SystemBytesSource CreateEncryptionKey::systemBytesSource = &systemRandomBytes;
CreateEncryptionKey::SaveChooser CreateEncryptionKey::saveChooser = &realSaveChooser;

// The one place of keygen that reads the action: the dialog holds it.
KeyDestination keyDestinationOf(const actionEncrypt& action) {
    return {contract::keyInFile(action.keyStorage), action.fileNameKey, &action};
}

CreateEncryptionKey::CreateEncryptionKey(QWidget* parent, actionEncrypt* action)
    : QDialog(parent),
      action(action),
      sampleTicks(keysampling::kScheduleSize, 0),
      keyBytes(keysampling::kScheduleSize, 0) {
    ui.setupUi(this);
    scheduleStep();
    // However the dialog is closed, the run is over: no later tick may hand
    // back a key the user has walked away from.
    connect(this, &QDialog::finished, this, [this] { tickTimer.stop(); });
    tickTimer.start(kTickMilliseconds, this);
}

CreateEncryptionKey::~CreateEncryptionKey() {
    if (tickTimer.isActive()) tickTimer.stop();
    volatile unsigned char* p = keyBytes.data();
    for (size_t i = 0; i < keyBytes.size(); ++i) p[i] = 0;
}

void CreateEncryptionKey::scheduleStep() {
    const QPoint p = pointerSource();
    const uint32_t seed = keysampling::seedFrom(p.x(), p.y(), clockSource());
    randomState = keysampling::scheduleSamples(seed, durationTicks, sampleTicks.data());
}

void CreateEncryptionKey::samplingStep() {
    if (sampleIndex >= keysampling::kScheduleSize) return;
    // A sample whose tick has passed is still taken (one per tick): two equal
    // entries would otherwise stop the sampling and leave the rest of the key 0.
    if (tickCount < sampleTicks[sampleIndex]) return;
    const QPoint p = pointerSource();
    randomState = keysampling::sampleState(p.x(), p.y());
    keyBytes[sampleIndex] = static_cast<unsigned char>(randomState >> 24);
    ++sampleIndex;
}

void CreateEncryptionKey::timerEvent(QTimerEvent* event) {
    if (tickTimer.isActive() && event->timerId() == tickTimer.timerId()) {
        tick();
        return;
    }
    QDialog::timerEvent(event);
}

void CreateEncryptionKey::tick() {
    if (tickCount > durationTicks) {
        finishRun();
        return;
    }
    samplingStep();
    ++tickCount;
    ui.progressBar->setValue(tickCount * 100 / durationTicks);
}

void CreateEncryptionKey::on_cbLongKey_clicked(bool b) {
    longKey = b;
    durationTicks = b ? kLongKeyTicks : kShortKeyTicks;
}

void CreateEncryptionKey::on_pbCancel_clicked() {
    tickTimer.stop();
    close();
}

contract::SecretBytes CreateEncryptionKey::keyMaterial() const {
    const contract::KeySizes& des = contract::cipherTraits(contract::Cipher::Des).keys;
    return contract::SecretBytes(keyBytes.data(), longKey ? des.longBytes : des.bytes);
}

// A few pointer positions alone make a key anyone can guess by trying screen
// positions (a still pointer gives eight equal bytes). Each sampled byte is
// XORed with one byte of the system's generator: the key is then at least as
// strong as those bytes and still carries the user's movements.
bool CreateEncryptionKey::combineWithSystemBytes(contract::SecretBytes& key) const {
    contract::SecretBytes system(key.size());
    const bool ok = systemBytesSource(system.data(), size_t(system.size()));
    if (ok)
        for (int i = 0; i < key.size(); ++i) key.data()[i] ^= system.data()[i];
    return ok;
}

void CreateEncryptionKey::showError(const QString& text) {
    QMessageBox::critical(this, QStringLiteral("Key Creation Error"), text, QMessageBox::Ok,
                          QMessageBox::NoButton);
}

void CreateEncryptionKey::finishRun() {
    // No tick may re-enter while the chooser or a message box runs its loop.
    tickTimer.stop();
    ui.progressBar->setValue(100);

    contract::SecretBytes key = keyMaterial();
    if (!combineWithSystemBytes(key)) {
        showError(QStringLiteral("Cannot read random bytes from the system"));
        close();
        return;
    }

    keyCreated = handBackKey(this, keyDestinationOf(*action), key, &resultText);
    close();
}
