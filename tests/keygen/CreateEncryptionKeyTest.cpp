#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <vector>

#include "../FileLimit.h"
#include "action/actionEncrypt.h"
#include "contract/Parameters.h"
#include "contract/SystemRandom.h"
#include "host/platform/GlobalParameters.h"
#include "keygen/CreateEncryptionKey.h"
#include "keygen/KeySampling.h"
#include "keygen/NewKey.h"

// Reaches the dialog's run state, and ticks it the way its timer does.
struct CreateEncryptionKeyProbe {
    CreateEncryptionKey& d;

    void tick() {
        QTimerEvent event(d.tickTimer.timerId());
        QCoreApplication::sendEvent(&d, &event);
    }
    bool running() const { return d.tickTimer.isActive(); }
    int tickCount() const { return d.tickCount; }
    int durationTicks() const { return d.durationTicks; }
    int sampleIndex() const { return d.sampleIndex; }
    bool longKey() const { return d.longKey; }
    uint32_t randomState() const { return d.randomState; }
    std::vector<int>& sampleTicks() { return d.sampleTicks; }
    const std::vector<unsigned char>& keyBytes() const { return d.keyBytes; }
};

namespace {

using Probe = CreateEncryptionKeyProbe;

const std::vector<int> kSeedZeroTicks{26,  57,  148, 222, 265, 334,  372,  443,  500,  573,  674,  767,
                                      845, 956, 957, 1022, 1112, 1151, 1200, 1281, 1348, 1416, 1467, 1498};
const char kCaption[] = "Choose Pelorium key file for save...";
const char kFilter[] = "Pelorium key Files (*.pelorium_key);; All files (*.*)";

QPoint gPointer;
int gMillisecond = 0;
QPoint fakePointer() { return gPointer; }
int fakeClock() { return gMillisecond; }

// The system's bytes. Zeros unless a test says otherwise: the key handed back
// is then the sampled bytes themselves, which most tests below check.
struct SystemLog {
    int calls = 0;
    std::vector<size_t> sizes;
    QByteArray bytes = QByteArray(24, '\0');
    bool ok = true;
} gSystem;

bool fakeSystemBytes(unsigned char* out, size_t n) {
    ++gSystem.calls;
    gSystem.sizes.push_back(n);
    if (!gSystem.ok) return false;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(gSystem.bytes[int(i)]);
    return true;
}

QByteArray xorBytes(const QByteArray& a, const QByteArray& b) {
    QByteArray out(a.size(), '\0');
    for (int i = 0; i < a.size(); ++i) out[i] = char(a[i] ^ b[i]);
    return out;
}

struct ChooserLog {
    int calls = 0;
    QWidget* parent = nullptr;
    QString caption, startPath, filter;
    QString answer;
} gChooser;

QString fakeChooser(QWidget* parent, const QString& caption, const QString& startPath, const QString& filter) {
    ++gChooser.calls;
    gChooser.parent = parent;
    gChooser.caption = caption;
    gChooser.startPath = startPath;
    gChooser.filter = filter;
    return gChooser.answer;
}

// A different position on every tick, negative coordinates included.
QPoint pointerAt(int tick) {
    return QPoint(7 * tick - 3000, 5 - 3 * tick);
}

// The key a run makes when the pointer follows pointerAt: a sample is taken
// on the first tick that has reached its entry, one per tick, up to lastTick.
QByteArray expectedKey(const std::vector<int>& schedule, int lastTick, int length) {
    QByteArray key(24, '\0');
    int tick = -1;
    for (int i = 0; i < 24; ++i) {
        tick = std::max(schedule[i], tick + 1);
        if (tick > lastTick) break;
        const QPoint p = pointerAt(tick);
        key[i] = static_cast<char>(keysampling::sampleByte(p.x(), p.y()));
    }
    return key.left(length);
}

// Sends ticks until the run stops; hook runs before each tick with the
// dialog's tickCount. Returns the number of the tick that stopped the run,
// or 0 when it did not stop within limit ticks.
int drive(Probe& probe, int limit, const std::function<void(int)>& hook = {}) {
    for (int n = 1; n <= limit; ++n) {
        if (hook) hook(probe.tickCount());
        gPointer = pointerAt(probe.tickCount());
        probe.tick();
        if (!probe.running()) return n;
    }
    return 0;
}

// Closes the next modal message box with its OK button, keeping what it showed.
class BoxCloser : public QObject {
public:
    int seen = 0;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;

    void arm() {
        QTimer::singleShot(0, this, [this] { poll(); });
    }

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            arm();
            return;
        }
        ++seen;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(QMessageBox::Ok)->click();
    }
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
    return f.readAll();
}

class KeyDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        savedPointer = CreateEncryptionKey::pointerSource;
        savedClock = CreateEncryptionKey::clockSource;
        savedChooser = CreateEncryptionKey::saveChooser;
        savedSystem = CreateEncryptionKey::systemBytesSource;
        CreateEncryptionKey::pointerSource = &fakePointer;
        CreateEncryptionKey::clockSource = &fakeClock;
        CreateEncryptionKey::saveChooser = &fakeChooser;
        CreateEncryptionKey::systemBytesSource = &fakeSystemBytes;
        gPointer = QPoint(0, 0); // seed 0
        gMillisecond = 417;
        gChooser = ChooserLog();
        gSystem = SystemLog();
        parameters.setBaseFolder(dir.path());
        action.keyStorage = 1;
    }
    void TearDown() override {
        CreateEncryptionKey::pointerSource = savedPointer;
        CreateEncryptionKey::clockSource = savedClock;
        CreateEncryptionKey::saveChooser = savedChooser;
        CreateEncryptionKey::systemBytesSource = savedSystem;
    }

    QTemporaryDir dir;
    GlobalParameters parameters;
    actionEncrypt action{XMLNode::emptyNode(), &parameters};
    BoxCloser closer;

private:
    CreateEncryptionKey::PointerSource savedPointer = nullptr;
    CreateEncryptionKey::ClockSource savedClock = nullptr;
    CreateEncryptionKey::SaveChooser savedChooser = nullptr;
    CreateEncryptionKey::SystemBytesSource savedSystem = nullptr;
};

QCheckBox* longKeyBox(CreateEncryptionKey& d) {
    return d.findChild<QCheckBox*>("cbLongKey");
}

QProgressBar* progress(CreateEncryptionKey& d) {
    return d.findChild<QProgressBar*>("progressBar");
}

} // namespace

TEST_F(KeyDialog, FormIsBuiltAsDesigned) {
    CreateEncryptionKey d(nullptr, &action);
    EXPECT_EQ(d.objectName(), "CreateEncryptionKey");
    EXPECT_EQ(d.size(), QSize(629, 326));
    EXPECT_EQ(d.windowTitle(), "Create Encryption Key");

    auto* grid = qobject_cast<QGridLayout*>(d.layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->objectName(), "gridLayout");
    EXPECT_EQ(grid->spacing(), 6);
    EXPECT_EQ(grid->contentsMargins(), QMargins(11, 11, 11, 11));

    struct Item {
        int row, column, rowSpan, columnSpan;
        const char* name;  // null for a spacer
        const char* className;
        QString text;
        QSize spacerSize;
        QSizePolicy::Policy horizontal, vertical;
    };
    using P = QSizePolicy;
    const Item expected[] = {
        {1, 0, 1, 2, "progressBar", "QProgressBar", {}, {}, P::Fixed, P::Fixed},
        {2, 0, 1, 2, "cbLongKey", "QCheckBox", "Generate long Key", {}, P::Fixed, P::Fixed},
        {3, 0, 1, 2, nullptr, nullptr, {}, QSize(608, 88), P::Minimum, P::Expanding},
        {4, 0, 1, 2, "label_2", "QLabel", "Move your mouse randomly during the whole sequence generation", {},
         P::Fixed, P::Fixed},
        {5, 0, 1, 2, nullptr, nullptr, {}, QSize(608, 110), P::Minimum, P::Expanding},
        {6, 0, 1, 1, nullptr, nullptr, {}, QSize(527, 20), P::Expanding, P::Minimum},
        {6, 1, 1, 1, "pbCancel", "QPushButton", "Cancel", {}, P::Fixed, P::Fixed},
    };

    std::map<std::vector<int>, QLayoutItem*> byCell;
    for (int i = 0; i < grid->count(); ++i) {
        int r, c, rs, cs;
        grid->getItemPosition(i, &r, &c, &rs, &cs);
        byCell[{r, c, rs, cs}] = grid->itemAt(i);
        EXPECT_EQ(grid->itemAt(i)->alignment(), Qt::Alignment()) << "item " << i;
    }
    EXPECT_EQ(grid->count(), int(std::size(expected)));

    for (const Item& e : expected) {
        SCOPED_TRACE(testing::Message() << "cell " << e.row << "," << e.column);
        auto found = byCell.find({e.row, e.column, e.rowSpan, e.columnSpan});
        ASSERT_NE(found, byCell.end());
        QLayoutItem* item = found->second;
        if (!e.name) {
            QSpacerItem* spacer = item->spacerItem();
            ASSERT_NE(spacer, nullptr);
            EXPECT_EQ(spacer->sizeHint(), e.spacerSize);
            EXPECT_EQ(spacer->sizePolicy().horizontalPolicy(), e.horizontal);
            EXPECT_EQ(spacer->sizePolicy().verticalPolicy(), e.vertical);
            continue;
        }
        QWidget* w = item->widget();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), e.name);
        EXPECT_STREQ(w->metaObject()->className(), e.className);
        EXPECT_EQ(w->parent(), &d);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_EQ(b->text(), e.text);
        }
        if (auto* l = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(l->text(), e.text);
        }
    }

    QProgressBar* bar = progress(d);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_FALSE(longKeyBox(d)->isChecked());
    EXPECT_EQ(d.findChild<QLabel*>("label_2")->alignment(), Qt::AlignCenter);
    const QSizePolicy cancel = d.findChild<QPushButton*>("pbCancel")->sizePolicy();
    EXPECT_EQ(cancel.horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(cancel.verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(cancel.horizontalStretch(), 0);
    EXPECT_EQ(cancel.verticalStretch(), 0);

    QStringList created;
    for (QObject* child : d.children())
        if (!child->objectName().isEmpty()) created << child->objectName();
    EXPECT_EQ(created, (QStringList{"gridLayout", "progressBar", "label_2", "pbCancel", "cbLongKey"}));

    const QMetaObject* meta = d.metaObject();
    EXPECT_STREQ(meta->className(), "CreateEncryptionKey");
    ASSERT_EQ(meta->methodCount() - meta->methodOffset(), 2);
    EXPECT_EQ(meta->method(meta->methodOffset()).methodSignature(), "on_cbLongKey_clicked(bool)");
    EXPECT_EQ(meta->method(meta->methodOffset() + 1).methodSignature(), "on_pbCancel_clicked()");
}

TEST_F(KeyDialog, ScheduleIsSeededFromPointerAndClock) {
    struct Case {
        QPoint pointer;
        int millisecond;
        uint32_t seed;
    } cases[] = {{{0, 0}, 417, 0u}, {{640, 480}, 0, 0u}, {{5, 3}, 7, 21539u}, {{-1, 0}, 1, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        gPointer = c.pointer;
        gMillisecond = c.millisecond;
        CreateEncryptionKey d(nullptr, &action);
        Probe probe{d};
        int ticks[24];
        const uint32_t state = keysampling::scheduleSamples(c.seed, 500, ticks);
        EXPECT_EQ(probe.sampleTicks(), std::vector<int>(ticks, ticks + 24));
        EXPECT_EQ(probe.randomState(), state);
        EXPECT_EQ(probe.keyBytes(), std::vector<unsigned char>(24, 0));
        EXPECT_EQ(probe.tickCount(), 0);
        EXPECT_EQ(probe.durationTicks(), 500);
        EXPECT_TRUE(probe.running());
    }
    gPointer = QPoint(0, 0);
    CreateEncryptionKey d(nullptr, &action);
    Probe probe{d};
    EXPECT_EQ(probe.sampleTicks(), kSeedZeroTicks);
}

TEST_F(KeyDialog, SamplesOnlyOnScheduledTicks) {
    CreateEncryptionKey d(nullptr, &action);
    Probe probe{d};
    const uint32_t scheduled = probe.randomState();
    // Entry 0 is tick 26: the ticks before it touch nothing.
    for (int n = 0; n < 26; ++n) {
        gPointer = pointerAt(n);
        probe.tick();
    }
    EXPECT_EQ(probe.randomState(), scheduled);
    EXPECT_EQ(probe.keyBytes(), std::vector<unsigned char>(24, 0));
    EXPECT_EQ(probe.sampleIndex(), 0);

    gPointer = QPoint(0, 0);
    probe.tick();
    EXPECT_EQ(probe.randomState(), 3519870697u);
    EXPECT_EQ(probe.keyBytes()[0], 209);
    EXPECT_EQ(probe.sampleIndex(), 1);

    gPointer = QPoint(1, 1);
    probe.tick();
    EXPECT_EQ(probe.randomState(), 3519870697u);
    EXPECT_EQ(probe.sampleIndex(), 1);
}

TEST_F(KeyDialog, ShortRunSamplesNineBytesAndHandsBackEight) {
    CreateEncryptionKey d(nullptr, &action);
    d.show();
    Probe probe{d};
    EXPECT_EQ(drive(probe, 3000), 502);

    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(d.keyCreated);
    EXPECT_EQ(d.resultText.size(), 12);
    EXPECT_TRUE(d.resultText.endsWith('='));
    EXPECT_EQ(QByteArray::fromBase64(d.resultText.toLatin1()), expectedKey(kSeedZeroTicks, 500, 8));
    EXPECT_EQ(progress(d)->value(), 100);

    // Byte 8 is due at tick 500 but is no part of an 8-byte key; the rest
    // are never sampled.
    EXPECT_EQ(probe.sampleIndex(), 9);
    const QPoint last = pointerAt(500);
    EXPECT_EQ(probe.keyBytes()[8], keysampling::sampleByte(last.x(), last.y()));
    EXPECT_EQ(std::vector<unsigned char>(probe.keyBytes().begin() + 9, probe.keyBytes().end()),
              std::vector<unsigned char>(15, 0));
}

TEST_F(KeyDialog, LongKeySwitchDecidesRunLengthAndKeyLength) {
    struct Case {
        const char* what;
        std::vector<int> clicksAt; // tickCount values before which cbLongKey is clicked
        int finishingTick;
        int keyLength;
    } cases[] = {
        {"short", {}, 502, 8},
        {"long from the start", {0}, 1502, 24},
        {"long just before the end", {501}, 1502, 24},
        {"long, then short at 800", {0, 800}, 801, 8},
        {"long, then short at 400", {0, 400}, 502, 8},
        {"short, long, short, long", {0, 100, 200}, 1502, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gPointer = QPoint(0, 0); // seed 0
        CreateEncryptionKey d(nullptr, &action);
        Probe probe{d};
        const int finished = drive(probe, 3000, [&](int tick) {
            for (int at : c.clicksAt)
                if (at == tick) longKeyBox(d)->click();
        });
        EXPECT_EQ(finished, c.finishingTick);
        EXPECT_EQ(probe.longKey(), c.keyLength == 24);
        ASSERT_TRUE(d.keyCreated);
        const QByteArray key = QByteArray::fromBase64(d.resultText.toLatin1());
        EXPECT_EQ(key, expectedKey(kSeedZeroTicks, c.finishingTick - 2, c.keyLength));
        EXPECT_EQ(d.resultText.size(), c.keyLength == 24 ? 32 : 12);
        EXPECT_EQ(d.resultText.contains('='), c.keyLength == 8);
    }
}

TEST_F(KeyDialog, ProgressFollowsTheRunLengthOnTheNextTick) {
    CreateEncryptionKey d(nullptr, &action);
    Probe probe{d};
    for (int n = 0; n < 300; ++n) probe.tick();
    EXPECT_EQ(progress(d)->value(), 60);
    longKeyBox(d)->click();
    EXPECT_EQ(progress(d)->value(), 60);
    EXPECT_EQ(probe.tickCount(), 300);
    probe.tick();
    EXPECT_EQ(progress(d)->value(), 20); // 301 * 100 / 1500
    for (int n = 301; n < 1499; ++n) probe.tick();
    EXPECT_EQ(progress(d)->value(), 99); // rounded toward zero
}

TEST_F(KeyDialog, AnyStorageButZeroGivesText) {
    for (int storage : {1, 2, -1, 7}) {
        SCOPED_TRACE(storage);
        action.keyStorage = storage;
        CreateEncryptionKey d(nullptr, &action);
        Probe probe{d};
        EXPECT_EQ(drive(probe, 3000), 502);
        EXPECT_TRUE(d.keyCreated);
        EXPECT_EQ(d.resultText.size(), 12);
    }
    EXPECT_EQ(gChooser.calls, 0);
}

TEST_F(KeyDialog, RepeatedEntriesStillSampleEveryByte) {
    // A real seed whose schedule repeats an entry.
    uint32_t seed = 1;
    auto repeats = [](const int* t) {
        for (int i = 1; i < 24; ++i)
            if (t[i] == t[i - 1]) return true;
        return false;
    };
    int found[24];
    while (keysampling::scheduleSamples(seed, 500, found), !repeats(found)) ++seed;

    struct Case {
        const char* what;
        std::vector<int> schedule; // empty: the one the constructor draws
    } cases[] = {{"drawn", {}}, {"all at tick 0", std::vector<int>(24, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gPointer = QPoint(int(seed % 1024), int(seed / 1024));
        gMillisecond = 1;
        CreateEncryptionKey d(nullptr, &action);
        Probe probe{d};
        ASSERT_EQ(probe.sampleTicks(), std::vector<int>(found, found + 24));
        if (!c.schedule.empty()) probe.sampleTicks() = c.schedule;
        const std::vector<int> schedule = probe.sampleTicks();

        longKeyBox(d)->click();
        EXPECT_EQ(drive(probe, 3000), 1502);
        EXPECT_EQ(probe.sampleIndex(), 24);
        const QByteArray expected = expectedKey(schedule, 1500, 24);
        EXPECT_EQ(QByteArray::fromBase64(d.resultText.toLatin1()), expected);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(probe.keyBytes().data()), 24), expected);

        // After the 24th sample none follows: the state is still the last one's.
        int lastTick = -1;
        for (int t : schedule) lastTick = std::max(t, lastTick + 1);
        const QPoint p = pointerAt(lastTick);
        EXPECT_EQ(probe.randomState(), keysampling::sampleState(p.x(), p.y()));
    }
}

TEST_F(KeyDialog, KeyFileHoldsTheKeyAndItsNameComesBackContracted) {
    struct Case {
        bool longKey;
        bool withParameters;
    } cases[] = {{false, true}, {true, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.longKey << c.withParameters);
        actionEncrypt fileAction(XMLNode::emptyNode(), c.withParameters ? &parameters : nullptr);
        fileAction.keyStorage = 0;
        fileAction.fileNameKey = "keys/old.pelorium_key";
        const QString chosen = dir.filePath(c.longKey ? "long.pelorium_key" : "short.pelorium_key");
        gChooser = ChooserLog();
        gChooser.answer = chosen;
        gPointer = QPoint(0, 0); // seed 0

        CreateEncryptionKey d(nullptr, &fileAction);
        d.show();
        Probe probe{d};
        closer.arm();
        if (c.longKey) longKeyBox(d)->click();
        drive(probe, 3000);

        EXPECT_EQ(gChooser.calls, 1);
        EXPECT_EQ(gChooser.parent, &d);
        EXPECT_EQ(gChooser.caption, kCaption);
        EXPECT_EQ(gChooser.filter, kFilter);
        const QString base = c.withParameters ? dir.path() : QDir::currentPath();
        EXPECT_EQ(gChooser.startPath, QDir(base).filePath("keys/old.pelorium_key"));

        const int n = c.longKey ? 24 : 8;
        EXPECT_EQ(readAll(chosen), expectedKey(kSeedZeroTicks, c.longKey ? 1500 : 500, n));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(chosen).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t(0600));

        EXPECT_TRUE(d.keyCreated);
        EXPECT_EQ(d.resultText, c.withParameters ? QString(c.longKey ? "long.pelorium_key" : "short.pelorium_key")
                                                 : GlobalParameters().contractFile(chosen));
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(closer.seen, 0);
    }
}

TEST_F(KeyDialog, CancelledChooserHandsBackNothing) {
    action.keyStorage = 0;
    gChooser.answer = QString();
    CreateEncryptionKey d(nullptr, &action);
    d.show();
    Probe probe{d};
    closer.arm();
    EXPECT_EQ(drive(probe, 3000), 502);
    EXPECT_EQ(gChooser.calls, 1);
    EXPECT_FALSE(d.keyCreated);
    EXPECT_TRUE(d.resultText.isEmpty());
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(closer.seen, 0);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(KeyDialog, FileErrorsAreShownQuotingTheChosenName) {
    const QString existing = dir.filePath("old.pelorium_key");
    const QByteArray oldKey("\x10\x20\x30\x40\x50\x60\x70\x80", 8);
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(oldKey);
    }
    struct Case {
        QString chosen;
        QString message;
        bool fullDisk;
    } cases[] = {
        {dir.filePath("missing/k.pelorium_key"), "Cannot open file '%1' for write", false},
        {existing, "Cannot write the key inside file '%1'", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        action.keyStorage = 0;
        gChooser.answer = c.chosen;
        CreateEncryptionKey d(nullptr, &action);
        d.show();
        Probe probe{d};
        BoxCloser box;
        box.arm();
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (c.fullDisk) limit.reset(new FileSizeLimit(4));
            EXPECT_EQ(drive(probe, 3000), 502);
        }
        EXPECT_EQ(box.seen, 1);
        EXPECT_EQ(box.title, "Key Creation Error");
        EXPECT_EQ(box.text, c.message.arg(c.chosen));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_FALSE(d.keyCreated);
        EXPECT_TRUE(d.resultText.isEmpty());
        EXPECT_FALSE(d.isVisible());
    }
    EXPECT_EQ(readAll(existing), oldKey);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"old.pelorium_key"});
}

TEST_F(KeyDialog, ClosingEarlyMakesNoKey) {
    struct Case {
        const char* how;
        std::function<void(CreateEncryptionKey&)> close;
    } cases[] = {
        {"Cancel", [](CreateEncryptionKey& d) { d.findChild<QPushButton*>("pbCancel")->click(); }},
        {"Escape", [](CreateEncryptionKey& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"window frame", [](CreateEncryptionKey& d) { d.windowHandle()->close(); }},
    };
    for (const Case& c : cases) {
        for (int storage : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.how << " storage " << storage);
            action.keyStorage = storage;
            gChooser = ChooserLog();
            gChooser.answer = dir.filePath("k.pelorium_key");
            CreateEncryptionKey d(nullptr, &action);
            d.show();
            Probe probe{d};
            drive(probe, 100);
            c.close(d);
            EXPECT_FALSE(d.isVisible());
            // Ticks that still come must not finish the run behind the user's back.
            for (int n = 0; n < 2000; ++n) probe.tick();
            EXPECT_FALSE(d.keyCreated);
            EXPECT_TRUE(d.resultText.isEmpty());
            EXPECT_EQ(gChooser.calls, 0);
        }
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("k.pelorium_key")));
}

TEST_F(KeyDialog, ModalRunReturnsTheSameWhetherOrNotAKeyWasMade) {
    struct Case {
        const char* what;
        int storage;
        bool cancel;
        bool keyCreated;
    } cases[] = {
        {"text key", 1, false, true},
        {"cancelled chooser", 0, false, false},
        {"Cancel", 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        action.keyStorage = c.storage;
        gChooser.answer = QString();
        CreateEncryptionKey d(nullptr, &action);
        Probe probe{d};
        QObject context;
        QTimer::singleShot(0, &context, [&] {
            if (c.cancel) d.findChild<QPushButton*>("pbCancel")->click();
            else drive(probe, 3000);
        });
        EXPECT_EQ(d.exec(), int(QDialog::Rejected));
        EXPECT_EQ(d.keyCreated, c.keyCreated);
    }
}

TEST_F(KeyDialog, HandedBackKeyIsTheSamplesXoredWithSystemBytes) {
    QByteArray system(24, '\0');
    for (int i = 0; i < 24; ++i) system[i] = char(0x5A + 37 * i);
    struct Case {
        int storage;
        bool longKey;
    } cases[] = {{1, false}, {1, true}, {0, false}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "storage " << c.storage << " long " << c.longKey);
        action.keyStorage = c.storage;
        const QString chosen = dir.filePath(QStringLiteral("k%1.pelorium_key").arg(c.longKey ? 24 : 8));
        gChooser = ChooserLog();
        gChooser.answer = chosen;
        gSystem = SystemLog();
        gSystem.bytes = system;
        gPointer = QPoint(0, 0); // seed 0
        CreateEncryptionKey d(nullptr, &action);
        Probe probe{d};
        if (c.longKey) longKeyBox(d)->click();
        drive(probe, 3000);

        const int n = c.longKey ? 24 : 8;
        const QByteArray sampled = expectedKey(kSeedZeroTicks, c.longKey ? 1500 : 500, n);
        const QByteArray expected = xorBytes(sampled, system.left(n));
        // Asked once, at output, for one byte per key byte.
        EXPECT_EQ(gSystem.sizes, std::vector<size_t>{size_t(n)});
        // The samples themselves stay as the schedule took them.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(probe.keyBytes().data()), n), sampled);
        ASSERT_TRUE(d.keyCreated);
        if (c.storage != 0) {
            EXPECT_EQ(QByteArray::fromBase64(d.resultText.toLatin1()), expected);
        } else {
            EXPECT_EQ(readAll(chosen), expected);
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(chosen).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
        }
    }
}

TEST_F(KeyDialog, TheSameMovementsGiveDifferentKeys) {
    // A pointer that never moves: the samples alone would be eight equal bytes.
    const QByteArray stillSamples(8, char(keysampling::sampleByte(640, 480)));
    struct Case {
        const char* what;
        CreateEncryptionKey::SystemBytesSource source;
        QByteArray first, second; // the fake's bytes for the two runs
    } cases[] = {
        {"different system bytes", &fakeSystemBytes, QByteArray(24, '\x11'), QByteArray(24, '\x12')},
        {"the system's generator", &systemRandomBytes, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CreateEncryptionKey::systemBytesSource = c.source;
        QByteArray keys[2];
        for (int run = 0; run < 2; ++run) {
            gSystem = SystemLog();
            gSystem.bytes = run == 0 ? c.first : c.second;
            gPointer = QPoint(640, 480);
            CreateEncryptionKey d(nullptr, &action);
            Probe probe{d};
            for (int n = 0; n < 3000 && probe.running(); ++n) probe.tick();
            ASSERT_TRUE(d.keyCreated);
            keys[run] = QByteArray::fromBase64(d.resultText.toLatin1());
            ASSERT_EQ(keys[run].size(), 8);
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(probe.keyBytes().data()), 8), stillSamples);
            if (c.source == &fakeSystemBytes) {
                EXPECT_EQ(keys[run], xorBytes(stillSamples, gSystem.bytes.left(8)));
            }
        }
        EXPECT_NE(keys[0], keys[1]);
        EXPECT_NE(keys[0], stillSamples);
    }
}

TEST_F(KeyDialog, NoSystemBytesMeansNoKey) {
    for (int storage : {0, 1}) {
        SCOPED_TRACE(storage);
        action.keyStorage = storage;
        gChooser = ChooserLog();
        gChooser.answer = dir.filePath(QStringLiteral("k.pelorium_key"));
        gSystem = SystemLog();
        gSystem.ok = false;
        CreateEncryptionKey d(nullptr, &action);
        d.show();
        Probe probe{d};
        BoxCloser box;
        box.arm();
        EXPECT_EQ(drive(probe, 3000), 502);
        EXPECT_EQ(gSystem.calls, 1);
        EXPECT_EQ(box.seen, 1);
        EXPECT_EQ(box.title, "Key Creation Error");
        EXPECT_EQ(box.text, "Cannot read random bytes from the system");
        // Asked before the chooser: nobody picks a file for a key never made.
        EXPECT_EQ(gChooser.calls, 0);
        EXPECT_FALSE(d.keyCreated);
        EXPECT_TRUE(d.resultText.isEmpty());
        EXPECT_FALSE(d.isVisible());
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// Handing a key back reads the destination only: how the key is kept comes
// from it, not from the action, whose parameters name the file.
TEST_F(KeyDialog, AKeyGoesWhereItsDestinationSays) {
    action.keyStorage = contract::kKeyInText;
    const QString chosen = dir.filePath("new.pelorium_key");
    const QByteArray bytes("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
    const contract::SecretBytes key(bytes.constData(), bytes.size());
    struct Case {
        bool inFile;
        QString expected;
    } cases[] = {{false, QStringLiteral("ASNFZ4mrze8=")}, {true, QStringLiteral("new.pelorium_key")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inFile);
        gChooser = ChooserLog();
        gChooser.answer = chosen;
        QString result;
        ASSERT_TRUE(handBackKey(nullptr, KeyDestination{c.inFile, QStringLiteral("keys/old.pelorium_key"), &action},
                                key, &result));
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(gChooser.calls, c.inFile ? 1 : 0);
        if (c.inFile) {
            EXPECT_EQ(gChooser.startPath, QDir(dir.path()).filePath("keys/old.pelorium_key"));
        }
    }
    EXPECT_EQ(readAll(chosen), bytes);
}
