#include <gtest/gtest.h>

#include <QPixmap>

#include "host/platform/HostUtils.h"

TEST(StringFromStringList, JoinsAndCutsWithAnEllipsis) {
    EXPECT_EQ(stringFromStringList({}, 50), QString());
    EXPECT_EQ(stringFromStringList({QStringLiteral("a"), QStringLiteral("b")}, 50), QStringLiteral("a, b"));
    QStringList many;
    for (int i = 0; i < 20; ++i) many << QStringLiteral("column%1").arg(i);
    const QString s = stringFromStringList(many, 50);
    EXPECT_EQ(s.size(), 50);
    EXPECT_TRUE(s.startsWith(QStringLiteral("column0, column1")));
    EXPECT_EQ(s.at(49), QChar(0x2026));
    const QString exact(50, QChar('x'));
    EXPECT_EQ(stringFromStringList({exact}, 50), exact);
}

TEST(ResizeIcon, ScalesIntoTheCacheAndKeepsItForTheSameSize) {
    QPixmap source(48, 44);
    source.fill(Qt::red);
    QPixmap cache;
    QPixmap* a = resizeIcon(24, &source, &cache);
    ASSERT_EQ(a, &cache);
    EXPECT_EQ(cache.width(), 24);
    const qint64 key = cache.cacheKey();
    resizeIcon(24, &source, &cache);
    EXPECT_EQ(cache.cacheKey(), key);
    resizeIcon(32, &source, &cache);
    EXPECT_EQ(cache.width(), 32);
}
