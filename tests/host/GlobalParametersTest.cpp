#include <gtest/gtest.h>

#include <QDir>

#include "host/platform/GlobalParameters.h"

TEST(GlobalParameters, ExpandFileTakesRelativeNamesFromTheBaseFolder) {
    const GlobalParameters gp(QStringLiteral("/data/actions"));
    const QString home = QDir::homePath();
    struct Case {
        QString in, out;
    } cases[] = {
        {QStringLiteral("key.pelorium_key"), QStringLiteral("/data/actions/key.pelorium_key")},
        {QStringLiteral("keys/k"), QStringLiteral("/data/actions/keys/k")},
        {QStringLiteral("/abs/k"), QStringLiteral("/abs/k")},
        {QStringLiteral("~/k"), home + QStringLiteral("/k")},
        {QString(), QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(gp.expandFile(c.in), c.out) << c.in.toStdString();
}

TEST(GlobalParameters, ContractFileIsTheInverseWhereItApplies) {
    const GlobalParameters gp(QStringLiteral("/data/actions"));
    const QString home = QDir::homePath();
    EXPECT_EQ(gp.contractFile(QStringLiteral("/data/actions/k")), QStringLiteral("k"));
    EXPECT_EQ(gp.contractFile(QStringLiteral("/data/actions/sub/k")), QStringLiteral("sub/k"));
    EXPECT_EQ(gp.contractFile(QStringLiteral("/data/actionsX/k")), QStringLiteral("/data/actionsX/k"))
        << "a sibling folder with the same start is not below the base";
    EXPECT_EQ(gp.contractFile(QStringLiteral("/elsewhere/k")), QStringLiteral("/elsewhere/k"));
    EXPECT_EQ(gp.contractFile(home + QStringLiteral("/k")), QStringLiteral("~/k"));
    for (const QString& p : {QStringLiteral("/data/actions/sub/k"), QStringLiteral("/elsewhere/k"), home + "/x/y"})
        EXPECT_EQ(gp.expandFile(gp.contractFile(p)), p);
}

TEST(GlobalParameters, WithoutABaseFolderTheWorkingFolderServes) {
    const GlobalParameters gp;
    EXPECT_EQ(gp.expandFile(QStringLiteral("k")), QDir::current().filePath(QStringLiteral("k")));
}
