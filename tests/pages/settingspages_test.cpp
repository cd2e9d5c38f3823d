/*
 * Drives the mail, general and organisation settings pages, which share one grid in a shown frame
 * and are opened by clicking a node. Values travel from the database into process-wide memory,
 * from there into the grid, and on an edit back into memory and the table; the cases compare these
 * places with each other. The load therefore has to come before the click that opens a page.
 * Several cases change a column behind an open page to find out which columns its save writes.
 * Message boxes are recorded and answered from a queue, and modal dialogs are driven by functions
 * set up before the edit that opens them.
 */
#include "pages/frmeditors.h"
#include "pages/gridcells.h"
#include "pages/modal_driver.h"
#include "pages/pageframe.h"
#include "pages/settingsgrid.h"
#include "pages/settingspages.h"
#include "pages/shownframe.h"
#include "platform/secretbox.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/recordnumbers.h"
#include "support/store/serverdb.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace tavro {
namespace {

using platform::MsgAnswer;
using platform::MsgIcon;
using test::whenModal;

// The notice that follows a save on the mail pages. The general and organisation pages save
// without it.
const QString kRestart = QStringLiteral("You will have to restart Tavro Server for these changes to take effect");

// Gives every case fresh settings in memory, an installation file of its own and a shown frame on
// the base class's database.
class SettingsPagesTest : public test::ServerDbTest {
protected:
    void SetUp() override
    {
        ServerDbTest::SetUp();
        // The body is not run after a skip or a fatal failure, but TearDown is, with the frame
        // still empty.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Set before the frame is built, so that the pages work with a file in the case's own
        // directory and not with one of the machine.
        env.set("TAVRO_INSTALL_SETTINGS", home.file(QStringLiteral("installation.ini")));
        // These values live as long as the process. Without the two resets a case would start with
        // what the one before it left.
        resetMailAccounts();
        resetGeneralSettings();
        frame = test::shownFrame();
    }
    void TearDown() override
    {
        // The frame goes before the base class takes down the database that its pages use.
        frame.reset();
        ServerDbTest::TearDown();
    }
    SettingsGrid* grid() { return frame->grdSettings(); }
    // Reads a column of the account's row in the table, not in memory. toString turns Null into
    // empty text, so a case that must tell the two apart has to look at the cell itself.
    QString mail(const char* column, const char* type)
    {
        return cell(QStringLiteral("EMAILSETTINGS"), QLatin1String(column), QStringLiteral("MAILTYPE"),
                    QLatin1String(type))
            .toString();
    }
    // Reads the first row the database returns, without a condition or an order, so the result is
    // definite only while the table has a single row. A failed statement or an empty table gives
    // an invalid QVariant.
    QVariant general(const char* column)
    {
        platform::Query q(db());
        if (!q.exec(QStringLiteral("SELECT %1 FROM %2")
                        .arg(db().quoteName(QLatin1String(column)),
                             db().quoteName(stored(QStringLiteral("GENERALSETTINGS")))))
            || !q.next())
            return {};
        return q.value(0);
    }
    bool typeInto(int row, int column, const QString& value) { return test::typeInto(grid(), row, column, value); }
    bool opensEditor(int row, int column) { return test::opensEditor(grid(), row, column); }
    // An empty list means that the row's value cell is edited as plain text and not through a
    // combo box.
    QStringList comboOf(int row) { return test::comboEntries(grid(), row, 1); }
    // Looks through the hidden columns too and accepts a match inside a longer text, so a secret
    // can't hide in a cell nobody sees.
    bool modelHolds(const QString& text)
    {
        for (int r = 0; r < grid()->rowCount(); ++r)
            for (int c = 0; c < grid()->columnCount(); ++c)
                if (grid()->cellText(r, c).contains(text))
                    return true;
        return false;
    }

    // Members are destroyed in reverse order, so the directory outlasts the environment set that
    // names a file in it.
    test::TempDir home;
    test::EnvVars env;
    // Exists before SetUp runs, so boxes raised while the frame is being built are recorded as
    // well.
    test::RecordingNotifier boxes;
    std::unique_ptr<PageFrame> frame;
};

// Follows an account through its three rows: a refused address, accepted texts, and a password
// that must reach the table protected and appear nowhere in readable form.
TEST_P(SettingsPagesTest, MailPageSavesNameAddressAndPasswordOnly)
{
    MailAccountsValues& a = mailAccounts();
    LoadMailSettings(a.gudtSubmissionsMailPage, QStringLiteral("SUBMISSIONS"));
    // A known password in memory gives the search of the grid below something to find if the page
    // showed it.
    a.gudtSubmissionsMailPage.EmailPassword = QStringLiteral("old-secret");
    // Set behind the page after the load: the page must not write them back.
    ASSERT_TRUE(setAll(QStringLiteral("EMAILSETTINGS"), QStringLiteral("ENABLED"), -1));
    // Memory still holds the values from before these two updates. A save of the whole account
    // would put them back; the load near the end of the case expects Enabled to be true and the
    // frequency to be 15.
    ASSERT_TRUE(setAll(QStringLiteral("EMAILSETTINGS"), QStringLiteral("CHECKFREQUENCY"), 15));

    ASSERT_TRUE(frame->clickNode(QStringLiteral("SUBMAILSETTINGS")));
    EXPECT_EQ(frame->strCurrentPage, QStringLiteral("Submission Mail Settings"));
    EXPECT_EQ(frame->bannerTitle(), QStringLiteral("Submission Mail Settings"));
    ASSERT_EQ(grid()->rowCount(), 3);
    EXPECT_EQ(grid()->cellText(0, 0), QStringLiteral("Email User Name (Profile)"));
    EXPECT_EQ(grid()->cellText(0, 1), QStringLiteral("Nimbra"));
    EXPECT_EQ(grid()->cellText(1, 2), QStringLiteral("EMAIL"));
    // The password is shown as a fixed mask. The hidden column beside it must stay empty and not
    // carry the real value.
    EXPECT_EQ(grid()->cellText(2, 1), QStringLiteral("****"));
    EXPECT_TRUE(grid()->cellText(2, 3).isEmpty());
    EXPECT_TRUE(grid()->isColumnHidden(2));
    EXPECT_TRUE(grid()->isColumnHidden(3));
    EXPECT_FALSE(modelHolds(QStringLiteral("old-secret")));
    // The caption and the two hidden columns do not open an editor; the value column is the one to
    // edit.
    for (const auto& [row, column] : {std::pair{0, 0}, std::pair{1, 2}, std::pair{2, 3}}) {
        EXPECT_FALSE(opensEditor(row, column)) << row << "," << column;
    }
    EXPECT_TRUE(boxes.asked().isEmpty());

    // An address without "@" is refused and stored empty; the notice follows the save.
    ASSERT_TRUE(typeInto(1, 1, QStringLiteral("nomail")));
    // Two boxes from a single edit: first the refusal, then the restart notice, because the
    // emptied address is saved all the same.
    ASSERT_EQ(boxes.asked().size(), 2);
    EXPECT_EQ(boxes.asked().at(0).text, QStringLiteral("The mail address you have typed is not valid"));
    EXPECT_EQ(boxes.asked().at(0).title, QStringLiteral("Nimbra 2000"));
    EXPECT_EQ(boxes.asked().at(0).icon, MsgIcon::Exclamation);
    EXPECT_EQ(boxes.asked().at(1).text, kRestart);
    EXPECT_EQ(grid()->cellText(1, 1), QString());
    EXPECT_EQ(mail("EMAILADDRESS", "SUBMISSIONS"), QString());
    EXPECT_TRUE(mail("EMAILADDRESS", "SUBMISSIONS").isEmpty());
    // mail() gives the same text for Null and for empty, so the cell is checked directly: the
    // address is stored as empty text, not as Null.
    EXPECT_FALSE(cell(QStringLiteral("EMAILSETTINGS"), QStringLiteral("EMAILADDRESS"), QStringLiteral("MAILTYPE"),
                      QStringLiteral("SUBMISSIONS"))
                     .isNull());
    EXPECT_EQ(a.gudtSubmissionsMailPage.EmailAddress, QString());

    // Each edit is saved on its own when it ends; there is no separate save step.
    ASSERT_TRUE(typeInto(0, 1, QStringLiteral("subs-profile")));
    ASSERT_TRUE(typeInto(1, 1, QStringLiteral("subs@example.org")));
    EXPECT_EQ(mail("EMAILUSERNAME", "SUBMISSIONS"), QStringLiteral("subs-profile"));
    EXPECT_EQ(mail("EMAILADDRESS", "SUBMISSIONS"), QStringLiteral("subs@example.org"));

    // The password dialog: opened empty with the account's address; OK stores the protected form.
    boxes.clear();
    // Set up before the cell is opened, since the modal dialog holds up opensEditor until it is
    // closed.
    whenModal<frmEmailPassword>(
        [](frmEmailPassword* d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Email Password"));
            EXPECT_EQ(d->txtUserName()->text(), QStringLiteral("subs@example.org"));
            EXPECT_TRUE(d->txtPassword()->text().isEmpty());
            EXPECT_EQ(d->txtPassword()->echoMode(), QLineEdit::Password);
            QTest::keyClicks(d->txtPassword(), QStringLiteral("s3cret"));
            d->cmdOK()->click();
        },
        [](frmEmailPassword* d) { d->cmdCancel()->click(); });
    // False because the dialog takes the place of an editor in the cell.
    EXPECT_FALSE(opensEditor(2, 1));
    EXPECT_EQ(boxes.texts(), QStringList({kRestart}));
    // The stored text carries the prefix of the protected form. Loading it into a fresh account
    // shows that it turns back into what was typed, without help from the value in memory.
    EXPECT_TRUE(mail("EMAILPASSWORD", "SUBMISSIONS").startsWith(QLatin1String(platform::kSecretPrefix)));
    MailAccount back;
    LoadMailSettings(back, QStringLiteral("SUBMISSIONS"));
    EXPECT_EQ(back.EmailPassword, QStringLiteral("s3cret"));
    EXPECT_EQ(a.gudtSubmissionsMailPage.EmailPassword, QStringLiteral("s3cret"));
    EXPECT_TRUE(back.Enabled);
    EXPECT_EQ(back.CheckFrequency, 15);
    EXPECT_EQ(grid()->cellText(2, 1), QStringLiteral("****"));
    // The typed password must not appear in the grid, in the recorded lines or in a message box.
    EXPECT_FALSE(modelHolds(QStringLiteral("s3cret")));
    EXPECT_FALSE(allLines().contains(QStringLiteral("s3cret")));
    for (const auto& m : boxes.asked())
        EXPECT_FALSE(m.text.contains(QStringLiteral("s3cret")));
}

// A cancelled password dialog must leave the table and the memory alone and raise no restart
// notice.
TEST_P(SettingsPagesTest, PasswordCancelStoresNothingAndTheNextOpeningIsEmpty)
{
    MailAccountsValues& a = mailAccounts();
    // Set in memory alone: the page and its dialog take the address from there, not from the
    // table.
    a.gudtTrackingMailPage.EmailAddress = QStringLiteral("track@example.org");
    a.gudtTrackingMailPage.EmailPassword = QStringLiteral("kept");
    const QString before = mail("EMAILPASSWORD", "TRACKING");
    ASSERT_TRUE(frame->clickNode(QStringLiteral("TRACKINGMAILSETTINGS")));
    EXPECT_EQ(frame->strCurrentPage, QStringLiteral("Tracking Mail Settings"));
    // The second round is the real check: it would find "typed" if the dialog kept its text from
    // the first.
    for (int round = 0; round < 2; ++round) {
        whenModal<frmEmailPassword>(
            [](frmEmailPassword* d) {
                EXPECT_EQ(d->txtUserName()->text(), QStringLiteral("track@example.org"));
                EXPECT_TRUE(d->txtPassword()->text().isEmpty());  // nothing left from the last opening
                QTest::keyClicks(d->txtPassword(), QStringLiteral("typed"));
                d->cmdCancel()->click();
            },
            [](frmEmailPassword* d) { d->cmdCancel()->click(); });
        EXPECT_FALSE(opensEditor(2, 1));
    }
    EXPECT_TRUE(boxes.asked().isEmpty());
    EXPECT_EQ(mail("EMAILPASSWORD", "TRACKING"), before);
    EXPECT_EQ(a.gudtTrackingMailPage.EmailPassword, QStringLiteral("kept"));
}

// Shows that the page fills its rows from memory, and that an edit of one row writes the whole
// page back.
TEST_P(SettingsPagesTest, GeneralSettingsShowTheMemoryAndSaveTheFirstRow)
{
    // MODE is Null on purpose, to see the default "BC" in the grid and later in the table.
    ASSERT_TRUE(setAll(QStringLiteral("GENERALSETTINGS"), QStringLiteral("MODE"), QVariant()));
    ASSERT_TRUE(setAll(QStringLiteral("GENERALSETTINGS"), QStringLiteral("SUBSROOTDIR"), QStringLiteral("/subs/root")));
    ASSERT_TRUE(
        setAll(QStringLiteral("GENERALSETTINGS"), QStringLiteral("TAVROSUBTABLE"), QStringLiteral("SUBDETAILS")));
    // The returned optional holds a value when the load fails, so an empty one means success.
    ASSERT_FALSE(LoadGeneralSettings().has_value());

    ASSERT_TRUE(frame->clickNode(QStringLiteral("GENSETTINGS")));
    EXPECT_EQ(frame->strCurrentPage, QStringLiteral("Tavro Server - General Settings"));
    ASSERT_EQ(grid()->rowCount(), kGeneralRows);
    // A null value marks a row whose text depends on the machine. The temporary path is compared
    // with memory after the loop instead.
    const struct {
        int row;
        const char* caption;
        const char* type;
        const char* value;
    } rows[] = {
        {0, "Tavro Submission Table", "TEXT", "SUBDETAILS"},
        {2, "Sub File Has Config Line", "BOOLEAN", "False"},
        {7, "Receipt Text", "TEXTEDIT", ""},
        {31, "Unpacking Temporary Path", "DIR", nullptr},
        {37, "Suppress Chasing", "BOOLEAN", "False"},
        {38, "Submission Prefix ID", "TEXTEDIT", ""},
        {39, "Tavro Server Operation Type", "BCDC", "BC"},  // Null in the table, shown with its default
        {40, "XML Field for Back Office ID", "TEXT", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.caption);
        EXPECT_EQ(grid()->cellText(r.row, 0), QLatin1String(r.caption));
        EXPECT_EQ(grid()->cellText(r.row, 2), QLatin1String(r.type));
        if (r.value) {
            EXPECT_EQ(grid()->cellText(r.row, 1), QLatin1String(r.value));
        }
    }
    EXPECT_EQ(grid()->cellText(31, 1), generalSettings().gstrTempDir);
    for (int c = 2; c <= 4; ++c)
        EXPECT_TRUE(grid()->isColumnHidden(c));
    EXPECT_EQ(comboOf(37), QStringList({"True", "False"}));
    EXPECT_EQ(comboOf(39), QStringList({"BC", "DC"}));
    EXPECT_TRUE(comboOf(31).isEmpty());  // DIR: plain text
    EXPECT_FALSE(opensEditor(0, 0));

    // Changed behind the page: the save writes the page's values back.
    ASSERT_TRUE(setAll(QStringLiteral("GENERALSETTINGS"), QStringLiteral("TAVROSUBTABLE"), QStringLiteral("CHANGED")));
    // Edits row 37, yet the check below expects TAVROSUBTABLE to go from CHANGED back to
    // SUBDETAILS, since the save covers the other rows too.
    ASSERT_TRUE(typeInto(37, 1, QStringLiteral("True")));
    EXPECT_EQ(grid()->cellText(37, 1), QStringLiteral("True"));
    EXPECT_TRUE(generalSettings().gblnNoChasing);
    EXPECT_TRUE(platform::DbConnection::fromDbBool(general("NOCHASING")));
    EXPECT_EQ(general("TAVROSUBTABLE").toString(), QStringLiteral("SUBDETAILS"));
    // The default shown for the Null is now stored.
    EXPECT_EQ(general("MODE").toString(), QStringLiteral("BC"));
    EXPECT_EQ(general("SUBSROOTDIR").toString(), QStringLiteral("/subs/root"));
    EXPECT_TRUE(boxes.asked().isEmpty());
    // The whole row reads back as the page showed it.
    resetGeneralSettings();
    ASSERT_FALSE(LoadGeneralSettings().has_value());
    EXPECT_TRUE(generalSettings().gblnNoChasing);
    EXPECT_EQ(generalSettings().gstrSubsRootDir, QStringLiteral("/subs/root"));
}

// The organisation's name has a page of its own beside General Settings: it shows the name the
// run holds and saves it alone, into the row the start-up reads and at once for the rest of the
// run; a name the column can't hold changes nothing and is not shown as saved.
TEST_P(SettingsPagesTest, TheOrganisationPageSavesTheNameAlone)
{
    const QString table = QStringLiteral("GENERALSETTINGS");
    ASSERT_TRUE(setAll(table, QStringLiteral("ORGANISATIONNAME"), QStringLiteral("Old Council")));
    ASSERT_TRUE(setAll(table, QStringLiteral("TAVROSUBTABLE"), QStringLiteral("SUBDETAILS")));
    ASSERT_FALSE(LoadGeneralSettings().has_value());

    ASSERT_TRUE(frame->clickNode(QStringLiteral("ORGSETTINGS")));
    EXPECT_EQ(frame->strCurrentPage, QStringLiteral("Tavro Server - Organisation"));
    ASSERT_EQ(grid()->rowCount(), 1);
    EXPECT_EQ(grid()->cellText(0, 0), QStringLiteral("Organisation Name"));
    EXPECT_EQ(grid()->cellText(0, 1), QStringLiteral("Old Council"));
    EXPECT_EQ(grid()->cellText(0, 2), QStringLiteral("TEXT"));
    EXPECT_FALSE(opensEditor(0, 0));

    // Changed behind the page: this page writes the name alone.
    ASSERT_TRUE(setAll(table, QStringLiteral("TAVROSUBTABLE"), QStringLiteral("CHANGED")));
    ASSERT_TRUE(typeInto(0, 1, QStringLiteral("Northfield District Council")));
    EXPECT_EQ(generalSettings().gstrOrganisationName, QStringLiteral("Northfield District Council"));
    EXPECT_EQ(general("ORGANISATIONNAME").toString(), QStringLiteral("Northfield District Council"));
    EXPECT_EQ(general("TAVROSUBTABLE").toString(), QStringLiteral("CHANGED"));
    EXPECT_EQ(generalSettings().gstrTavroSubTable, QStringLiteral("SUBDETAILS"));
    EXPECT_TRUE(boxes.asked().isEmpty());
    // Clears memory so that the name must come from the table, as it does at a start.
    resetGeneralSettings();
    ASSERT_FALSE(LoadGeneralSettings().has_value());
    EXPECT_EQ(generalSettings().gstrOrganisationName, QStringLiteral("Northfield District Council"));

    // 101 characters are too many for the column. The edit itself goes through, but the save
    // fails, and table, memory and grid must then all hold the earlier name.
    ASSERT_TRUE(typeInto(0, 1, QString(101, QLatin1Char('N'))));
    EXPECT_EQ(general("ORGANISATIONNAME").toString(), QStringLiteral("Northfield District Council"));
    EXPECT_EQ(generalSettings().gstrOrganisationName, QStringLiteral("Northfield District Council"));
    EXPECT_EQ(grid()->cellText(0, 1), QStringLiteral("Northfield District Council"));
}

// Covers the text editor dialog and the prefix row, whose value is kept with the record numbers
// and not in the general settings row.
TEST_P(SettingsPagesTest, TextEditorAndTheSubmissionPrefix)
{
    ASSERT_FALSE(LoadGeneralSettings().has_value());
    // Has to be set before the page opens, because the page reads the prefix when it fills its
    // rows.
    SetTavroPrefix(QStringLiteral("SUB"), QStringLiteral("OLD-"));
    ASSERT_TRUE(frame->clickNode(QStringLiteral("GENSETTINGS")));
    EXPECT_EQ(grid()->cellText(kPrefixRow, 1), QStringLiteral("OLD-"));

    // The prefix row asks first; No opens no editor.
    boxes.answerNext(MsgAnswer::No);
    EXPECT_FALSE(opensEditor(kPrefixRow, 1));
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_TRUE(
        boxes.asked().at(0).text.startsWith(QStringLiteral("It advised that you do not alter the Submission\r\n")));
    EXPECT_EQ(boxes.asked().at(0).defaultAnswer, MsgAnswer::No);
    EXPECT_EQ(boxes.asked().at(0).icon, MsgIcon::Question);
    EXPECT_EQ(grid()->cellText(kPrefixRow, 1), QStringLiteral("OLD-"));

    // Yes: the editor; its text becomes the prefix of the next submission number.
    boxes.answerNext(MsgAnswer::Yes);
    whenModal<frmTxtEditor>(
        [](frmTxtEditor* e) {
            EXPECT_EQ(e->windowTitle(), QStringLiteral("Tavro Server Text Editor"));
            EXPECT_EQ(e->txtEdit()->toPlainText(), QStringLiteral("OLD-"));
            e->txtEdit()->setPlainText(QStringLiteral("BC-"));
            e->OKButton()->click();
        },
        [](frmTxtEditor* e) { e->CancelButton()->click(); });
    // opensEditor gives false here as it did after No, so it can't tell the two apart. The proof
    // is the number taken next, which starts with the new prefix.
    EXPECT_FALSE(opensEditor(kPrefixRow, 1));
    EXPECT_TRUE(GetRecID(QStringLiteral("SUB")).startsWith(QStringLiteral("BC-")));

    // Emptied: the stored prefix stays.
    boxes.answerNext(MsgAnswer::Yes);
    // OK with an empty text must not wipe the prefix; reading it back below still gives "BC-".
    whenModal<frmTxtEditor>(
        [](frmTxtEditor* e) {
            e->txtEdit()->clear();
            e->OKButton()->click();
        },
        [](frmTxtEditor* e) { e->CancelButton()->click(); });
    EXPECT_FALSE(opensEditor(kPrefixRow, 1));
    QString prefix;
    qint32 counter = 0;
    GetTavroPrefix(QStringLiteral("SUB"), prefix, counter);
    EXPECT_EQ(prefix, QStringLiteral("BC-"));

    // Typing filters commas and quotes, keeps ';' and Enter's line break as CR LF. No question
    // on another row.
    boxes.clear();
    whenModal<frmTxtEditor>(
        [](frmTxtEditor* e) {
            e->txtEdit()->clear();
            // The comma and both quotes are dropped, which leaves "abcd;e". The tab adds nothing,
            // and the Backspace after it removes the x.
            QTest::keyClicks(e->txtEdit(), QStringLiteral("a,b\"c'd;e\tx"));
            QTest::keyClick(e->txtEdit(), Qt::Key_Backspace);
            QTest::keyClick(e->txtEdit(), Qt::Key_Return);
            QTest::keyClicks(e->txtEdit(), QStringLiteral("f"));
            // Escape would normally close a QDialog as rejected. Here the dialog must stay open,
            // so that the click on OK still decides.
            QTest::keyClick(e, Qt::Key_Escape);  // answers nothing
            EXPECT_TRUE(e->isVisible());
            e->OKButton()->click();
        },
        [](frmTxtEditor* e) { e->CancelButton()->click(); });
    EXPECT_FALSE(opensEditor(7, 1));
    EXPECT_TRUE(boxes.asked().isEmpty());
    // Grid, table and memory hold the same text, with Enter's line break as CR LF.
    EXPECT_EQ(grid()->cellText(7, 1), QStringLiteral("abcd;e\r\nf"));
    EXPECT_EQ(general("RECEIPTTEXT").toString(), QStringLiteral("abcd;e\r\nf"));
    EXPECT_EQ(generalSettings().gstrReceiptText, QStringLiteral("abcd;e\r\nf"));

    // Cancel keeps the value and still saves the page as it stands.
    ASSERT_TRUE(setAll(QStringLiteral("GENERALSETTINGS"), QStringLiteral("TAVROSUBTABLE"), QStringLiteral("BEHIND")));
    whenModal<frmTxtEditor>(
        [](frmTxtEditor* e) {
            // The editor shows the stored CR LF as a single LF, the way QPlainTextEdit returns
            // line breaks.
            EXPECT_EQ(e->txtEdit()->toPlainText(), QStringLiteral("abcd;e\nf"));
            e->txtEdit()->setPlainText(QStringLiteral("dropped"));
            e->CancelButton()->click();
        },
        [](frmTxtEditor* e) { e->CancelButton()->click(); });
    EXPECT_FALSE(opensEditor(7, 1));
    EXPECT_EQ(grid()->cellText(7, 1), QStringLiteral("abcd;e\r\nf"));
    EXPECT_EQ(general("TAVROSUBTABLE").toString(), QString());
}

// A save changes one existing row. It must not spread to a second row, nor create one when the
// table is empty.
TEST_P(SettingsPagesTest, EmptyTableIsReportedAndASecondRowIsLeftAlone)
{
    ASSERT_FALSE(LoadGeneralSettings().has_value());
    ASSERT_TRUE(frame->clickNode(QStringLiteral("GENSETTINGS")));
    // Added after the page was opened, so that the save meets two rows. An update without a
    // condition would turn both into FIRST.
    ASSERT_TRUE(insert(QStringLiteral("GENERALSETTINGS"), {{QStringLiteral("TAVROSUBTABLE"), QStringLiteral("SECOND")},
                                                           {QStringLiteral("NOCHASING"), 0}}));
    ASSERT_TRUE(typeInto(0, 1, QStringLiteral("FIRST")));
    platform::Query q(db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %1")
                           .arg(db().quoteName(QStringLiteral("TAVROSUBTABLE")),
                                db().quoteName(stored(QStringLiteral("GENERALSETTINGS"))))));
    QStringList values;
    while (q.next())
        values << q.value(0).toString();
    EXPECT_EQ(values, QStringList({"FIRST", "SECOND"}));
    // Ends the finished SELECT before rows are deleted on the same connection, as an open result
    // could get in the way of the next statement.
    q.raw().finish();

    ASSERT_TRUE(run(QStringLiteral("DELETE FROM %1").arg(db().quoteName(stored(QStringLiteral("GENERALSETTINGS"))))));
    // Puts the text straight into the cell, without the question and the dialog. It is not saved
    // until the next edit saves the page.
    grid()->setCellText(kPrefixRow, 1, QStringLiteral("NEW-"));
    ASSERT_TRUE(typeInto(0, 1, QStringLiteral("THIRD")));
    // One message for the one save, which also shows that setting the cell above did not save by
    // itself.
    EXPECT_EQ(boxes.texts(), QStringList({"General Settings Table Empty "}));
    EXPECT_EQ(rows(QStringLiteral("GENERALSETTINGS")), 0);
    // Memory takes the new value although there was no row to write it to, and the table stays
    // empty.
    EXPECT_EQ(generalSettings().gstrTavroSubTable, QStringLiteral("THIRD"));
    QString prefix;
    qint32 counter = 0;
    GetTavroPrefix(QStringLiteral("SUB"), prefix, counter);
    // The prefix is saved even so, because it does not live in the emptied table.
    EXPECT_EQ(prefix, QStringLiteral("NEW-"));
}

// Without an instantiation the TEST_P cases above would be defined but not run.
TAVRO_INSTANTIATE_BACKENDS(SettingsPagesTest);

}  // namespace
}  // namespace tavro
