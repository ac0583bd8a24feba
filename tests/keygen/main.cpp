#include <QApplication>
#include <gtest/gtest.h>

#include "action/actionEncrypt.h"

// The plug-in module defines the library's statics; this program links the
// code without the module.
ToXMLStringTool actionEncrypt::xmlTool;

#if defined(__SANITIZE_ADDRESS__)
// Qt 5.15's offscreen platform plug-in never frees its screen and cursor
// objects; only leaks reached through it are ignored.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n";
}
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
