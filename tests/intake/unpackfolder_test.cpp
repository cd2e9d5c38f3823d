// The folder a package is unpacked into, as cron starts the program ([START=CHECKQVX] [END=AUTO],
// no display) on a sample installation whose inbound folder another account can write.
#include "support/crashwalk/crashwalk.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class UnpackFolderRun : public NeverLose {
protected:
    // The files under `root` (links not followed, `except` left out) that hold `text`.
    static QStringList filesHolding(const QString& root, const QByteArray& text, const QString& except)
    {
        QStringList found;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path != except && readFile(path).contains(text))
                found << path;
        }
        return found;
    }
};

// Another account makes <inbound>/<REF>/, a folder named after the package's reference, and keeps a
// link in it named as a file the package lists but does not hold, leading to a private file of the
// server's account, putting it back whenever it is removed. The scan unpacks into a folder of its
// own: the link is never followed, nothing of the private file is registered or stored anywhere,
// and the other account's folder is left as it is.
TEST_P(UnpackFolderRun, AFolderAnotherAccountMadeForThePackageIsNeverUsed)
{
    const Slot& s = m_slots.first();
    saveMailProfile(s);
    if (m_pg) {
        ASSERT_TRUE(db().exec(QStringLiteral("CREATE DATABASE ") + s.runDb + copyOf(s.templateDb)));
    }
    const QString ref = QStringLiteral("{UF-0001}");
    const QByteArray secret("password=PRIVATE-UF-0001");
    const QString privateFile = s.live + QStringLiteral("/private/installation.ini");
    ASSERT_TRUE(writeFile(privateFile, secret));
    ASSERT_TRUE(QFile::setPermissions(privateFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString planted = s.inbound + QLatin1Char('/') + ref;
    ASSERT_TRUE(QDir().mkpath(planted));
    ASSERT_TRUE(QFile::link(privateFile, planted + QStringLiteral("/SECRET.PDF")));

    const QString form = QStringLiteral("AF") + ref + QStringLiteral("FORM.PDF");
    const QByteArray description =
        QStringLiteral("<BuildingApplication><ApplicationDetails><SITE>1 High St</SITE>"
                       "<EMAIL>agent@plans.example</EMAIL></ApplicationDetails>"
                       "<APP_FORENAME>Ann</APP_FORENAME><APP_SURNAME>Lee</APP_SURNAME>"
                       "<PhysicalDocuments><FileName>%1</FileName><DocNo>F</DocNo></PhysicalDocuments>"
                       "<PhysicalDocuments><FileName>SECRET.PDF</FileName><DocNo>SECRET</DocNo>"
                       "<SheetNo>01</SheetNo></PhysicalDocuments></BuildingApplication>")
            .arg(form)
            .toUtf8();
    const QString name = ref + QStringLiteral("_APP.QVX");
    ASSERT_TRUE(writeFile(
        s.inbound + QLatin1Char('/') + name,
        zipBytes({{QStringLiteral("QVX.XML"), description}, {form, QByteArray("%PDF-1.4 form")}}, m_root.path())));

    // The other account keeps its link there while the run works: whatever removes it, it is back
    // at once.
    std::atomic<bool> runEnded{false};
    std::thread keeper([&] {
        const QByteArray target = QFile::encodeName(privateFile);
        const QByteArray link = QFile::encodeName(planted + QStringLiteral("/SECRET.PDF"));
        while (!runEnded) {
            (void)::symlink(target.constData(), link.constData());  // EEXIST while it stands
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    QByteArray output;
    const int status = scheduledCheck(s, QStringLiteral(TAVRO_SERVER), QStringLiteral("CHECKQVX"), output);
    runEnded = true;
    keeper.join();
    EXPECT_TRUE(status == 0 || status == 5) << status << output.toStdString();
    EXPECT_TRUE(inFailed(s, name)) << dayLog(s).toStdString();
    EXPECT_EQ(filesHolding(s.live, "PRIVATE-UF-0001", privateFile), QStringList()) << dayLog(s).toStdString();
    QString sub;
    for (const auto& [document, stored] : submissionDocuments(s, ref, sub).asKeyValueRange())
        EXPECT_FALSE(stored.first.contains("PRIVATE-UF-0001")) << document.toStdString();
    EXPECT_TRUE(QFileInfo(planted + QStringLiteral("/SECRET.PDF")).isSymLink());
    EXPECT_EQ(readFile(privateFile), secret);
}

TAVRO_INSTANTIATE_BACKENDS(UnpackFolderRun);

}  // namespace
