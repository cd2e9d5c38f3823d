/*
 * Checks that writeProviderFile takes the password out of a provider text before that text reaches
 * Provider.Cfg. A parameter pairs one provider text with the line the file must then begin with.
 * The single test body writes the file into a temporary folder, reads it back, and searches both
 * the file and the captured log for the password.
 */
#include "datalayer/datasets.h"
#include "support/testsupport.h"

namespace {

struct ProviderCase {
    const char* provider;
    const char* written;
};

class ProviderFileTest : public ::testing::TestWithParam<ProviderCase> {};

// Provider.Cfg is readable by every user of the workstation: a password that reached the
// provider text (a data-set row, say) is never written into it.
TEST_P(ProviderFileTest, PasswordNeverReachesTheFile)
{
    tavro::test::TempDir user;
    tavro::test::LogCapture log;
    const tavro::Outcome<void> written =
        tavro::writeProviderFile(user.path(), QString::fromUtf8(GetParam().provider), "%", "'", "MM/DD/YYYY");
    ASSERT_TRUE(written) << written.error().toStdString();
    const QString text = QString::fromUtf8(user.read("Provider.Cfg"));
    // The provider text is the file's first CR LF line. Comparing it whole also catches a leftover
    // piece of a password, such as cret from s3;cret, which the search for s3cret would miss.
    EXPECT_EQ(text.split("\r\n").first(), QString::fromUtf8(GetParam().written));
    EXPECT_FALSE(text.contains("s3cret"));
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("s3cret")) << line.toStdString();
}

// The texts vary key case, blanks around the equals sign, separators and quoting. The URL form
// comes back as key=value pairs, and a quoted value that isn't a password keeps its quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderFileTest,
    ::testing::Values(ProviderCase{"host=db port=5432 dbname=TAVRO user=ZeDader password=s3cret",
                                   "host=db port=5432 dbname=TAVRO user=ZeDader"},
                      ProviderCase{"PASSWORD=s3cret host=db dbname=TAVRO", "host=db dbname=TAVRO"},
                      ProviderCase{"host=db;Password = s3cret;dbname=TAVRO", "host=db;dbname=TAVRO"},
                      ProviderCase{"host=db password='s3cret word' dbname=TAVRO", "host=db dbname=TAVRO"},
                      ProviderCase{"host=db password=s3;cret dbname=TAVRO", "host=db;dbname=TAVRO"},
                      ProviderCase{"host=db Pwd=s3cret", "host=db"}, ProviderCase{"pwd=s3cret;host=db", "host=db"},
                      ProviderCase{"host=db password='it\\'s s3cret' user=x", "host=db user=x"},
                      ProviderCase{"postgresql://ZeDader:s3cret@db:5433/TAVRO?sslmode=require",
                                   "host=db port=5433 dbname=TAVRO user=ZeDader sslmode=require"},
                      ProviderCase{"sslrootcert='/etc/a b.crt' password=s3cret", "sslrootcert='/etc/a b.crt'"},
                      ProviderCase{"SQLite", "SQLite"}));

}  // namespace
