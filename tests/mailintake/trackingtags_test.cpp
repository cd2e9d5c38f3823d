/*
 * Checks how UpdateTrackHTMLString replaces tags in a text, in place, with values from a
 * submission record, the current time and a ready-made table. Each case starts from a fresh copy
 * of its template and compares the whole result.
 */
#include "mailintake/trackingtags.h"
#include "support/testsupport.h"

#include <QDateTime>

namespace tavro {
namespace {

TEST(TrackingTags, FilledFromTheSubmissionAndTheTable)
{
    // TRACKDATE is taken from the clock, so the time is fixed to make its text predictable.
    test::FixedClock clock(QDateTime(QDate(2026, 12, 14), QTime(9, 5, 7)));
    SubLogRecord r;
    r.SubID = QStringLiteral("S7");
    r.MailFrom = QStringLiteral("Ann & Bob");
    r.KVNRef = QStringLiteral("{CD}");
    r.MailDate = QDateTime(QDate(2026, 1, 2), QTime(13, 4, 5));
    r.MailText = QStringLiteral("<script>x</script>");
    const QString table = QStringLiteral("<table><tr><td>Check</td></tr></table>");
    // Record values are escaped but the table goes in as it is. A [D_: tag is left alone when it
    // stands before the first [D^: tag, yet is replaced after one, as the last two cases show.
    const std::pair<const char*, const char*> cases[] = {
        {"[D^:RECTO]/[D^:SUBID]", "Ann &amp; Bob/S7"},
        {"[D^:KVN-REF] [D^:KVNREF]", "n/a {CD}"},
        {"[D^:SUBDATE] [D^:TRACKDATE]", "02/01/2026 13:04:05 14/12/2026 09:05:07"},
        {"[D^:SUBCOMMENT]", "&lt;script&gt;x&lt;/script&gt;"},
        {"[D^:SUBEMAIL]", "...."},
        {"[D^:TRACKTABLE] [D^:SUBID]", "<table><tr><td>Check</td></tr></table> S7"},
        {"[D_:SUBID] [D^:RECTO]", "[D_:SUBID] Ann &amp; Bob"},
        {"[D^:RECTO] [D_:SUBID]", "Ann &amp; Bob S7"},
    };
    for (const auto& [text, expected] : cases) {
        QString t = QString::fromUtf8(text);
        UpdateTrackHTMLString(t, r, table);
        EXPECT_EQ(t.toStdString(), expected) << text;
    }
}

}  // namespace
}  // namespace tavro
