#include <QApplication>
#include <gtest/gtest.h>

#include "action/actionEncrypt.h"

// The plug-in module defines the library's statics; this program links the
// code without the module.
ToXMLStringTool actionEncrypt::xmlTool;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
