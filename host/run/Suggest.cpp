/*
 * Finds the known name nearest to a mistyped one by counting edits, and words it as a hint.
 */
#include "host/run/Suggest.h"

#include <algorithm>
#include <vector>

namespace {

// Edits from a to b: insertions, deletions, changes and swaps of two
// neighbours (optimal string alignment).
int distance(const QString& a, const QString& b) {
    const int n = a.size(), m = b.size();
    // d[i][j] is the number of edits from the first i characters of a to the first j of b; row and
    // column 0 are pure insertions or deletions.
    std::vector<std::vector<int>> d(static_cast<size_t>(n + 1), std::vector<int>(static_cast<size_t>(m + 1)));
    for (int i = 0; i <= n; ++i) d[i][0] = i;
    for (int j = 0; j <= m; ++j) d[0][j] = j;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap costs 1 where two changes would cost 2: "form" to "from" gives 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

} // namespace

QString closestName(const QString& typed, const QStringList& known) {
    for (const QString& k : known)
        if (k.compare(typed, Qt::CaseInsensitive) == 0) return k;
    // Without the dashes of an option: "--x" is not close to "--y".
    QString core = typed;
    while (core.startsWith(QLatin1Char('-'))) core.remove(0, 1);
    // Without its dashes, --ouptut has 6 letters, which allows 2 edits; it is 1 swap away from
    // --output.
    const int allowed = core.size() <= 3 ? 1 : core.size() <= 8 ? 2 : 3;
    QString best;
    // One more than allowed, so the strict comparison below takes nothing farther and keeps the
    // first of equals.
    int bestDistance = allowed + 1;
    for (const QString& k : known) {
        const int d = distance(typed.toLower(), k.toLower());
        if (d < bestDistance) {
            best = k;
            bestDistance = d;
        }
    }
    return best;
}

QString didYouMean(const QString& typed, const QStringList& known) {
    const QString name = closestName(typed, known);
    return name.isNull() ? QString() : QStringLiteral(" (did you mean '%1'?)").arg(name);
}
