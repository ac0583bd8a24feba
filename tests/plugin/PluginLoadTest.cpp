#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QMetaMethod>
#include <QPixmap>
#include <QProcess>

#include "host/platform/ActionItem.h"
#include "host/platform/PeloriumPluginInterface.h"
#include "host/run/PluginLoader.h"

namespace {

struct Loaded {
    PluginLoader loader;
    QString error;
    bool ok = loader.load(QStringLiteral(PLUGIN_PATH), &error);
};

} // namespace

TEST(PluginEntry, VerificationTextIsTheFourLinesOfAQt4ReleaseBuild) {
    QLibrary lib(QStringLiteral(PLUGIN_PATH));
    ASSERT_TRUE(lib.load()) << lib.errorString().toStdString();
    auto verify = reinterpret_cast<PluginVerificationFunction>(lib.resolve("qt_plugin_query_verification_data"));
    ASSERT_NE(verify, nullptr);
    EXPECT_STREQ(verify(), "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.8.7\ndebug=false\n"
                           "buildkey=" PELORIUM_PLUGIN_BUILD_KEY);
}

TEST(PluginEntry, InstanceIsOneObjectWithTheInterfaceCasts) {
    Loaded p;
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    QLibrary lib(QStringLiteral(PLUGIN_PATH));
    auto instance = reinterpret_cast<PluginInstanceFunction>(lib.resolve("qt_plugin_instance"));
    QObject* object = instance();
    EXPECT_EQ(object, instance()) << "a second call returns the same object";
    EXPECT_EQ(object, p.loader.instance());

    EXPECT_STREQ(object->metaObject()->className(), "PeloriumPluginCrypt");
    EXPECT_EQ(object->metaObject()->superClass(), &QObject::staticMetaObject);
    EXPECT_EQ(object->metaObject()->methodCount(), QObject::staticMetaObject.methodCount());
    EXPECT_EQ(object->parent(), nullptr);

    void* iface = object->qt_metacast("PeloriumPluginInterface");
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(object->qt_metacast("PeloriumPluginInterface/1.0"), iface);
    EXPECT_NE(iface, static_cast<void*>(object)) << "the interface part is not the object's own address";
    EXPECT_EQ(iface, static_cast<void*>(p.loader.plugin()));
    EXPECT_EQ(object->qt_metacast("PeloriumPluginCrypt"), static_cast<void*>(object));
    EXPECT_EQ(object->qt_metacast("QObject"), static_cast<void*>(object));
    EXPECT_EQ(object->qt_metacast(nullptr), nullptr);
    for (const char* other : {"PeloriumPluginInterface/1.1", "PeloriumPluginInterface ", "peloriumplugininterface"})
        EXPECT_EQ(object->qt_metacast(other), nullptr) << other;
}

TEST(PluginEntry, CreateActionFollowsItsFlags) {
    Loaded p;
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    struct Case {
        int index, flags;
        bool made;
    } cases[] = {
        {0, 0x200, true}, {0, 0x202, false}, {1, 0x200, false}, {-1, 0x200, false},
        {0, 0, false},    {0, -3, true},     {0, 0x201, true},  {0, 0x2, false},
    };
    for (const Case& c : cases) {
        ActionItem* action = p.loader.plugin()->createAction(c.index, c.flags);
        EXPECT_EQ(action != nullptr, c.made) << c.index << " " << std::hex << c.flags;
        if (action) {
            EXPECT_STREQ(action->typeName(), "Encrypt");
            EXPECT_EQ(action->globalParameters(), nullptr);
        }
        delete action;
    }
}

TEST(PluginEntry, OtherInterfaceSlots) {
    Loaded p;
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    PeloriumPluginInterface* plugin = p.loader.plugin();
    EXPECT_EQ(plugin->interfaceVersion(), 3.03);
    EXPECT_EQ(plugin->reservedQueryA(), nullptr);
    EXPECT_EQ(plugin->reservedQueryB(), nullptr);
    plugin->reservedHook();

    QString error;
    XMLNode node = XMLNode::parseString(QStringLiteral("<Encrypt keyStorage='1'/>"), &error);
    EXPECT_EQ(plugin->actionFromXML(node), nullptr);
    EXPECT_EQ(node.getAttribute("keyStorage"), QStringLiteral("1")) << "the caller's node is unaffected";
}

TEST(PluginEntry, IconResourceIsA48By44RgbaPngWhileLoaded) {
    const QString path = QStringLiteral(":/Crypt/chest.png");
    EXPECT_FALSE(QFile::exists(path)) << "not there before the plug-in is loaded";
    {
        Loaded p;
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        QFile png(path);
        ASSERT_TRUE(png.open(QIODevice::ReadOnly));
        const QByteArray bytes = png.readAll();
        png.close();
        ASSERT_GE(bytes.size(), 29);
        EXPECT_EQ(bytes.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(bytes.mid(12, 4), QByteArray("IHDR"));
        const auto u8 = [&](int i) { return static_cast<unsigned char>(bytes[i]); };
        EXPECT_EQ((u8(16) << 24 | u8(17) << 16 | u8(18) << 8 | u8(19)), 48);
        EXPECT_EQ((u8(20) << 24 | u8(21) << 16 | u8(22) << 8 | u8(23)), 44);
        EXPECT_EQ(u8(24), 8) << "8 bits per channel";
        EXPECT_EQ(u8(25), 6) << "RGBA";
        EXPECT_EQ(u8(28), 0) << "not interlaced";
        const QImage image = QImage::fromData(bytes, "PNG");
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "transparent background";

        ActionItem* action = p.loader.plugin()->createAction(0, 0x200);
        QPixmap* icon = action->icon(32);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->width(), 32);
        EXPECT_EQ(action->icon(32), icon) << "one shared cache";
        delete action;
    }
    EXPECT_FALSE(QFile::exists(path)) << "unregistered when the library is unloaded";
}

TEST(PluginEntry, StaticDataSurvivesUseAndUnloadAndReload) {
    for (int round = 0; round < 2; ++round) {
        Loaded p;
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        ActionItem* action = p.loader.plugin()->createAction(0, 0x200);
        QStringList words = action->keywords();
        words[0] = QStringLiteral("changed");
        words.append(QStringLiteral("more"));
        EXPECT_EQ(action->keywords(), (QStringList{"encrypt", "decrypt", "crypt", "anonym"}));
        action->icon(16);
        QString text;
        XMLOutputStream s(&text);
        action->save(s, QString());
        delete action;
    }
}

TEST(HostProgram, InfoPrintsTheDefaultActionAndRefusesOtherLibraries) {
    QProcess info;
    info.start(QStringLiteral(PELORIUM_PROGRAM), {QStringLiteral("info")});
    ASSERT_TRUE(info.waitForFinished(30000));
    EXPECT_EQ(info.exitCode(), 0) << info.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    for (const char* line : {"type name: Encrypt\n", "description: Encrypt/Decrypt a column (for anonymization)\n",
                             "categories: 800_Other\n", "keywords: encrypt, decrypt, crypt, anonym\n",
                             "class ids: PeloriumPluginCDR.Encrypt\n", "interface version: 3.03\n",
                             "<Encrypt version='2.51' jobIsToEncrypt='1'>\n</Encrypt>\n"})
        EXPECT_TRUE(out.contains(QString::fromUtf8(line))) << line << "\n" << out.toStdString();

    const struct {
        QString path;
        const char* says;
    } refused[] = {
        {QStringLiteral(WRONG_KEY_PLUGIN), "verification text"},
        {QStringLiteral(NO_INTERFACE_PLUGIN), "PeloriumPluginInterface/1.0"},
        {QStringLiteral(PELORIUM_PROGRAM), "cannot load"},
        {QStringLiteral("/nonexistent/libX.so"), "no such plug-in file"},
    };
    for (const auto& r : refused) {
        QProcess p;
        p.start(QStringLiteral(PELORIUM_PROGRAM), {QStringLiteral("info"), QStringLiteral("--plugin"), r.path});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 2) << r.path.toStdString();
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << "one line: " << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(r.says))) << err.toStdString();
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    }
}
