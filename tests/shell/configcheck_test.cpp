/*
 * Runs fnConfigCheck over a configuration that passes as a whole and looks at what comes out of
 * it: the logged lines, the report text, the returned verdict and the recorded calls. A table of
 * cases breaks one part at a time and names the warnings that must follow. Verdict and warnings
 * are listed apart, as some warnings do not fail the check. Two more tests cover the mode that
 * mails support and a run after the configuration sources are reset.
 */
#include "platform/clock.h"
#include "shell/configcheck.h"
#include "shellfixture.h"

namespace tavro {
namespace {

using test::FixedClock;
using test::ShellTest;

class ConfigCheckTest : public ShellTest {
protected:
    // Picks the warnings out of the logged lines by their prefix and cuts it off, in the order
    // they were logged. The rest is kept as it stands, so the leading blank of " Project does not
    // exist" belongs to the expected text.
    QStringList warnings() const
    {
        QStringList found;
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String(kConfigWarningPrefix)))
                found << line.mid(int(qstrlen(kConfigWarningPrefix)));
        }
        return found;
    }
};

TEST_F(ConfigCheckTest, EachWarningWithItsEffect)
{
    // Named both in the change that points the templates here and in the messages expected from
    // it, so the two cannot drift apart.
    const QString none = dir.file(QStringLiteral("templates/none.html"));
    const struct {
        const char* name;
        // Gets the test itself, as the projects and template files are members of the fixture,
        // while generalSettings() is reached without it.
        std::function<void(ConfigCheckTest&)> change;
        QStringList warnings;
        bool passes;
    } cases[] = {
        {"all set", [](ConfigCheckTest&) {}, {}, true},
        {"no default project",
         [](ConfigCheckTest&) { generalSettings().gstrDefaultProject.clear(); },
         {" Default Project is not set"},
         false},
        {"unknown project",
         [](ConfigCheckTest&) { generalSettings().gstrDefaultProject = QStringLiteral("P9"); },
         {" Project does not exist", "P9 path is not configured"},
         false},
        {"project without path",
         [](ConfigCheckTest& t) { t.projects[QStringLiteral("P1")] = QString(); },
         {"P1 path is not configured"},
         false},
        // A folder kept from another system would be made below wherever the run started.
        {"project folder not absolute",
         [](ConfigCheckTest& t) { t.projects[QStringLiteral("P1")] = QStringLiteral("N:\\TAVRO\\PROJECTS\\P1\\"); },
         {" The folder 'N:\\TAVRO\\PROJECTS\\P1\\' of project P1 is not an absolute path: it is not made and "
          "nothing is stored in it"},
         false},
        {"sub id field",
         [](ConfigCheckTest&) { generalSettings().gstrXnSubIDField.clear(); },
         {"The Nimbra Sub ID field is blank"},
         false},
        {"sub id field the register lacks",
         [](ConfigCheckTest&) { generalSettings().gstrXnSubIDField = QStringLiteral("SUBNO"); },
         {"The Nimbra Sub ID field SUBNO is not a field of the register's documents"},
         false},
        {"sub id field padded and in another case",
         [](ConfigCheckTest&) { generalSettings().gstrXnSubIDField = QStringLiteral(" user1 "); },
         {},
         true},
        {"sub table",
         [](ConfigCheckTest&) { generalSettings().gstrTavroSubTable.clear(); },
         {"The Subtable setting is blank"},
         false},
        {"register",
         [](ConfigCheckTest&) { generalSettings().gblnRegisterInNimbra = false; },
         {"Register into Nimbra should be set to enabled"},
         false},
        {"web receipts and results",
         [](ConfigCheckTest&) {
             generalSettings().gblnSendWebsiteReceipts = false;
             generalSettings().gblnSendWebSiteResults = false;
         },
         {"Sending web receipts is disabled", "Sending web results is disabled"},
         true},
        {"website email and name",
         [](ConfigCheckTest&) {
             generalSettings().gstrConfirmWebsiteEmail.clear();
             generalSettings().gstrConfirmWebsiteName.clear();
         },
         {"Website email address is not set (General settings)", "Website name is not set (General settings)"},
         true},
        {"a blank counts as set",
         [](ConfigCheckTest&) { generalSettings().gstrSubFrom = QStringLiteral(" "); },
         {},
         true},
        {"sub from",
         [](ConfigCheckTest&) { generalSettings().gstrSubFrom.clear(); },
         {"The submission from definition is blank"},
         false},
        {"templates missing",
         [](ConfigCheckTest& t) {
             // All five kinds get the same absent file, so the messages differ only in the
             // template they name.
             for (int k = 0; k < 5; ++k)
                 t.templateFiles[k] = t.dir.file(QStringLiteral("templates/none.html"));
         },
         {"The submission template is missing: " + none, "The receipt template is missing: " + none,
          "The tracking template is missing: " + none, "The Approval template is missing: " + none,
          "The Reject template is missing: " + none},
         false},
        {"path without its closing separator",
         [](ConfigCheckTest& t) {
             // What the folder `templates` and the file `t.html` give when joined without a
             // separator: `templatest.html`, a name beside the folder and not in it. The check
             // reports the joined path as it stands.
             t.templateFiles[int(TemplateKind::Reject)] = t.dir.file(QStringLiteral("templatest.html"));
         },
         {"The Reject template is missing: " + dir.file(QStringLiteral("templatest.html"))},
         false},
        {"an empty template file is present",
         [](ConfigCheckTest& t) {
             // A file of no bytes is enough: the check asks whether the template is there, not
             // what it holds.
             t.dir.write(QStringLiteral("templates/empty.html"), "");
             t.templateFiles[int(TemplateKind::Track)] = t.dir.file(QStringLiteral("templates/empty.html"));
         },
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings and the fixture's members outlive a case, so each one starts again from the
        // passing state; otherwise a field cleared earlier would add its warning to the cases
        // after it.
        passingConfiguration();
        c.change(*this);
        // Emptied after the change, so that the first and last line looked at below come from the
        // check alone.
        lines.clear();
        calls.clear();
        // The caller supplies the opening text and the check appends to it, so the expected report
        // has to begin with the same constant.
        QString report = QLatin1String(kConfigReportStart);
        EXPECT_EQ(fnConfigCheck(true, report), c.passes);
        EXPECT_EQ(warnings(), c.warnings);
        QString expected = QLatin1String(kConfigReportStart);
        // Each warning stands on a line of its own, opened by CR LF and with the prefix that
        // warnings() took off. Without warnings the report is the opening text alone.
        for (const QString& w : c.warnings)
            expected += QStringLiteral("\r\n") + QLatin1String(kConfigWarningPrefix) + w;
        EXPECT_EQ(report, expected);
        EXPECT_EQ(lines.first(), QStringLiteral("Starting Config Check"));
        EXPECT_EQ(lines.last(), QStringLiteral("Completed Config Check"));
        EXPECT_TRUE(calls.isEmpty());  // no support mail in check mode
    }
}

TEST_F(ConfigCheckTest, ReportModeMailsSupportAlsoWhenAllPasses)
{
    // The mail's subject ends in the time of the check, so the clock is held: 4 March 2009,
    // 05:06:07 becomes 04-03-2009 05:06:07, day first.
    FixedClock clock(QDateTime(QDate(2009, 3, 4), QTime(5, 6, 7)));
    generalSettings().gstrOrganisationName = QStringLiteral("North");
    QString report;
    EXPECT_TRUE(fnConfigCheck(false, report));
    // The findings go out by mail in this mode; the caller's string is left empty.
    EXPECT_TRUE(report.isEmpty());
    EXPECT_EQ(calls, QStringList({"support:support@example.org|support@example.org|"
                                  "Tavro Server Check Configuration for North - 04-03-2009 05:06:07"}));
}

TEST_F(ConfigCheckTest, WithoutARegisterTheProjectCountsAsMissing)
{
    // Takes away the sources the fixture had put in. A project that cannot be looked up must fail
    // the check, and other warnings may come with it, hence the search for this one alone.
    resetConfigSources();
    QString report;
    EXPECT_FALSE(fnConfigCheck(true, report));
    EXPECT_TRUE(warnings().contains(QStringLiteral(" Project does not exist")));
}

}  // namespace
}  // namespace tavro
