/*
 * Checks how a submission is registered with the back office through a broker, and which schema is
 * chosen for its application type. The registration tests store a submission, with a row of its
 * values and documents where the case needs them, install a broker, script the reply where one is
 * due, and then call subBC_RegisterApp. They check the returned id, the request sent, the places
 * the id is stored in and the log. Some use a FakeBroker holding its schemas and replies itself;
 * others run a FolderBroker on a folder that a TestResponder answers. Replies have to be queued
 * before the call, because it waits for its answer.
 */
#include "brokerdb.h"
#include "brokerfixtures.h"
#include "platform/paths.h"
#include "tasks/bcregister.h"
#include "tasks/folderbroker.h"

namespace tavro {
namespace {

using test::ScriptedReply;

// The fixture supplies the type-to-schema map but installs no broker: a test that registers
// something picks its own, through fake() or setCorvix().
class BcRegisterTest : public test::BrokerDbTest {
protected:
    void SetUp() override
    {
        BrokerDbTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be looked for here; otherwise the lines below would run on a fixture that was never set
        // up.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Each row is a form the map reader must cope with: CR LF and plain LF ends, blanks around
        // quoted parts, a comma inside quotes, a name without KVN, a type mapped to itself, an
        // empty line, and a last line with neither comma nor line end.
        ASSERT_TRUE(central.write(QStringLiteral("CorvixSchemMap.cfg"), "Householder,KVNHouseholder1_0\r\n"
                                                                        "  \"Quoted, Type\" , \"KVNQuoted\"\r\n"
                                                                        "Own,MyOwnSchema\n"
                                                                        "KVNSame,KVNSame\n"
                                                                        "\n"
                                                                        "Lonely"));
    }

    // Installs a new broker knowing two schemas and returns it for scripting. Ownership goes to
    // setCorvix(), so the reference is good only while that broker stays installed; a test that
    // calls fake() again must use the new reference.
    test::FakeBroker& fake()
    {
        auto broker = std::make_unique<test::FakeBroker>();
        // Taken before the move, which leaves the unique_ptr empty.
        test::FakeBroker* raw = broker.get();
        raw->schemas[QStringLiteral("CXKVNBuildingNotice1_0")] = {"SUBID", "APPLICANT", "APPNO"};
        raw->schemas[QStringLiteral("XMLSchema")] = {"SUBID", "APPNO"};
        setCorvix(std::move(broker));
        return *raw;
    }
};

// Calls fnChooseBcSchema directly, so neither a submission nor a broker is needed.
TEST_P(BcRegisterTest, TheApplicationTypeChoosesTheSchema)
{
    struct Case {
        const char* type;
        const char* schema;
    };
    // A mapped type is replaced first, then a KVN name gets CX in front: Householder becomes
    // KVNHouseholder1_0, then CXKVNHouseholder1_0. The prefix is matched in either case and kept
    // as written (kvnBuildingNotice). The last two inputs are 30 characters long and end in "1"
    // and "1_"; both come back completed to "1_0". XMLSchema is the fallback, which
    // KVNFullPlansSubmission1_0 also gets despite its prefix.
    const Case cases[] = {
        {"", "XMLSchema"},
        {"KVNBuildingNotice1_0", "CXKVNBuildingNotice1_0"},
        {"kvnBuildingNotice", "CXkvnBuildingNotice"},
        {"KVNFullPlansSubmission1_0", "XMLSchema"},
        {"Own", "XMLSchema"},  // mapped to a name without KVN
        {"Householder", "CXKVNHouseholder1_0"},
        {"householder", "XMLSchema"},  // the map compares exactly
        {"Quoted, Type", "CXKVNQuoted"},
        {"KVNSame", "CXKVNSame"},
        {"Lonely", "XMLSchema"},  // a type at the end with no name after it
        {"KVNReplacementDoorsAndWindows1", "CXKVNReplacementDoorsAndWindows1_0"},
        {"KVNRegularisationCertificate1_", "CXKVNRegularisationCertificate1_0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fnChooseBcSchema(QString::fromUtf8(c.type)), QString::fromUtf8(c.schema)) << c.type;
    // The log isn't cleared between the cases, so it holds the mappings of them all. A type that
    // maps to itself changes nothing and leaves no line.
    EXPECT_TRUE(loggedText().contains(QStringLiteral("Mapping from:Householder to KVNHouseholder1_0")));
    EXPECT_FALSE(loggedText().contains(QStringLiteral("Mapping from:KVNSame")));
}

// The three places are the APPNO of the submission's row of values, XNUSER2 of each of its
// documents, and the reference that bcRef() reads.
TEST_P(BcRegisterTest, ASuccessIsStoredInAllThreePlaces)
{
    const QString folder = central.file(QStringLiteral("broker"));
    ASSERT_TRUE(FolderBroker::prepareFolder(folder).ok());
    // NOTACOLUMN is a field for which the submission has no value; it must not stop the request.
    ASSERT_TRUE(central.write(QStringLiteral("broker/schemas/CXKVNBuildingNotice1_0.fields"),
                              "SUBID\nAPPLICANT\nAPPNO\nNOTACOLUMN\n"));
    setCorvix(std::make_unique<FolderBroker>(folder, 30));
    test::TestResponder responder(folder);
    // Result -1 is the code for done, the one on which the id is stored.
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BC/0001")}}, {}, 0});

    submission(QStringLiteral("S1"), QString());
    subRow(QStringLiteral("S1"), QString(), QStringLiteral("Ann & Bob"));
    // D1's type decides the schema of the request: KVNBuildingNotice1_0 gives
    // CXKVNBuildingNotice1_0. D2 adds a second document that must receive the id too.
    document(QStringLiteral("D1"), QStringLiteral("01"), QStringLiteral(".XLS"), QStringLiteral("KVNBuildingNotice1_0"),
             QStringLiteral("S1"), QString(), QStringLiteral("ISSUED"));
    document(QStringLiteral("D2"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("Form"),
             QStringLiteral("S1"));
    const Outcome<QString> registered = subBC_RegisterApp(QStringLiteral("S1"));
    EXPECT_TRUE(registered.ok()) << loggedText().toStdString();
    EXPECT_EQ(registered.valueOr(QString()), QStringLiteral("BC/0001"));

    const QList<test::SeenRequest> seen = responder.requests();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].schema, QStringLiteral("CXKVNBuildingNotice1_0"));
    EXPECT_EQ(seen[0].field(QStringLiteral("SUBID")), QStringLiteral("S1"));
    EXPECT_EQ(seen[0].field(QStringLiteral("APPLICANT")), QStringLiteral("Ann & Bob"));
    // Reads back empty, while the fields that do have values arrive whole.
    EXPECT_EQ(seen[0].field(QStringLiteral("NOTACOLUMN")), QString());
    EXPECT_EQ(seen[0].identity.at(QStringLiteral("productName")), QStringLiteral("TavroServer"));
    EXPECT_EQ(seen[0].identity.at(QStringLiteral("companyName")), QStringLiteral("Halvern Ltd"));
    EXPECT_EQ(seen[0].identity.at(QStringLiteral("exeName")), QStringLiteral("TavroServer"));
    EXPECT_EQ(seen[0].identity.at(QStringLiteral("majorVersion")), QStringLiteral("6"));

    EXPECT_EQ(subValue("APPNO"), QStringLiteral("BC/0001"));
    // The scripted reply doesn't name APPLICANT, so storing the answer must leave it as it was,
    // ampersand included.
    EXPECT_EQ(subValue("APPLICANT"), QStringLiteral("Ann & Bob"));
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("D1")), QStringLiteral("BC/0001"));
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("D2")), QStringLiteral("BC/0001"));
    EXPECT_EQ(bcRef(), QStringLiteral("BC/0001"));
    // loggedText() joins the lines with "|", so this pins their order and that nothing is logged
    // between them.
    EXPECT_TRUE(loggedText().contains(QStringLiteral(
        "About to call Corvix using Schema:CXKVNBuildingNotice1_0|Populating Values|About to send request to BOS "
        "System with SUBID=S1|Waiting for response from BOS System|")))
        << loggedText().toStdString();
    // The broker's own line with the answer comes between.
    EXPECT_TRUE(loggedText().contains(QStringLiteral(": Result=-1 APPNO=BC/0001|Result=-1|Updating Submission Values")))
        << loggedText().toStdString();
    // Both documents count, whatever their type.
    EXPECT_TRUE(loggedText().contains(QStringLiteral("Attachments to update =2")));
}

TEST_P(BcRegisterTest, ResultCodesOtherThanDoneStoreNothing)
{
    struct Case {
        qint32 code;
        const char* line;
    };
    // Codes 0, 5 and 6 each have a line of their own, starting with ER:. Codes 3 and 10 share the
    // general failure line, which has no such prefix.
    const Case cases[] = {
        {0, "ER:S1 CORVIX DID NOT FIND A LISTENING APPLICATION"}, {5, "ER:S1 CORVIX RETURNED NO CLIENT RESPONSE"},
        {6, "ER:S1 CORVIX RETURNED UNKNOWN APPLICATION TYPE"},    {3, "S1 Corvix Failed To Register with BOS App"},
        {10, "S1 Corvix Failed To Register with BOS App"},
    };
    // The old reference is there so that an overwrite or a blanking would show.
    submission(QStringLiteral("S1"), QStringLiteral("OLD"));
    document(QStringLiteral("D1"), QStringLiteral("01"), QStringLiteral(".XLS"), QStringLiteral("KVNBuildingNotice1_0"),
             QStringLiteral("S1"));
    for (const Case& c : cases) {
        test::FakeBroker& broker = fake();
        // The refusal carries an APPNO all the same: code that stored the id without looking at
        // the result would put BC/X in the register.
        broker.script.push_back(ScriptedReply{c.code, {{QStringLiteral("APPNO"), QStringLiteral("BC/X")}}, {}, 0});
        logged.clear();
        const Outcome<QString> registered = subBC_RegisterApp(QStringLiteral("S1"));
        EXPECT_FALSE(registered.ok()) << c.code;
        EXPECT_EQ(registered.valueOr(QString()), QString()) << c.code;
        EXPECT_TRUE(logged.contains(QString::fromUtf8(c.line))) << c.code << loggedText().toStdString();
        EXPECT_EQ(bcRef(), QStringLiteral("OLD"));
        EXPECT_EQ(docValue("XNUSER2", QStringLiteral("D1")), QString());
        // No row of values was made for S1, and a failure must not make one. After a success the
        // row is there, as the test without documents shows.
        EXPECT_EQ(subValue("APPNO"), QStringLiteral("<0 rows>"));
    }
    // No schema of that name: the one-field object still goes out, and the broker refuses it.
    test::FakeBroker& broker = fake();
    // D1 still selects CXKVNBuildingNotice1_0, a name this broker no longer knows, so both the
    // missing schema and the failed registration are logged.
    broker.schemas.clear();
    logged.clear();
    const Outcome<QString> registered = subBC_RegisterApp(QStringLiteral("S1"));
    EXPECT_FALSE(registered.ok());
    EXPECT_TRUE(logged.contains(QStringLiteral("ER:Unable to find schema - CXKVNBuildingNotice1_0")));
    EXPECT_TRUE(logged.contains(QStringLiteral("S1 Corvix Failed To Register with BOS App")));
}

// The back office is a peer: only the fields the schema lists (and APPNO) come back into the
// register, and each value crosses the folder escaped once and decoded once.
TEST_P(BcRegisterTest, AReplyIsTakenAsItsSchemaListsItWithEachValueCodedOnce)
{
    const QString folder = central.file(QStringLiteral("broker"));
    ASSERT_TRUE(FolderBroker::prepareFolder(folder).ok());
    // The submission has no document and so no type, which makes XMLSchema the schema used. It
    // leaves out PLOTS on purpose.
    ASSERT_TRUE(central.write(QStringLiteral("broker/schemas/XMLSchema.fields"), "SUBID\nAPPLICANT\nAPPNO\n"));
    setCorvix(std::make_unique<FolderBroker>(folder, 30));
    test::TestResponder responder(folder);
    // The reply's APPLICANT is "&amp;amp; co" on the wire; PLOTS is a column the schema lacks.
    responder.answer(ScriptedReply{-1,
                                   {{QStringLiteral("APPNO"), QStringLiteral("BC/1")},
                                    {QStringLiteral("APPLICANT"), QStringLiteral("&amp; co")},
                                    {QStringLiteral("plots"), QStringLiteral("99")}},
                                   {},
                                   0});
    submission(QStringLiteral("S1"), QString());
    // Inserted directly because the case needs a PLOTS value, to see whether the reply's 99
    // replaces it.
    ASSERT_TRUE(insert(subTable(), {{QStringLiteral("SUBID"), QStringLiteral("S1")},
                                    {QStringLiteral("APPLICANT"), QStringLiteral("O'Hara & Sons <x>")},
                                    {QStringLiteral("PLOTS"), 5}}));
    const Outcome<QString> registered = subBC_RegisterApp(QStringLiteral("S1"));
    ASSERT_TRUE(registered.ok()) << loggedText().toStdString();

    const QList<test::SeenRequest> seen = responder.requests();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].field(QStringLiteral("APPLICANT")), QStringLiteral("O'Hara & Sons <x>"));
    // The value as the reply meant it. A missing decode would store "&amp;amp; co", a second one
    // "& co".
    EXPECT_EQ(subValue("APPLICANT"), QStringLiteral("&amp; co"));
    EXPECT_EQ(subValue("APPNO"), QStringLiteral("BC/1"));
    // Stays 5: PLOTS is a real column, but a reply can't write to it unless the schema lists it.
    // The log names the ignored field in capitals although the reply spelt it "plots".
    EXPECT_EQ(subValue("PLOTS"), QStringLiteral("5"));
    EXPECT_EQ(linesWith(QStringLiteral("DOES NOT LIST; THEY ARE IGNORED: PLOTS")).size(), 1)
        << loggedText().toStdString();
}

// A schema file that is there but can't be used says what is wrong in it, not that it is missing.
TEST_P(BcRegisterTest, AFaultySchemaFileSaysWhatIsWrongInIt)
{
    const QString folder = central.file(QStringLiteral("broker"));
    ASSERT_TRUE(FolderBroker::prepareFolder(folder).ok());
    setCorvix(std::make_unique<FolderBroker>(folder, 30));
    submission(QStringLiteral("S1"), QString());
    const std::pair<QByteArray, const char*> cases[] = {
        {"SUBID\r\n# the back office's id\r\nAPPNO\r\n", "XMLSchema.fields line 2 is no field name"},
        {"SUBID\n\nAPPNO\n  subid  \n", "XMLSchema.fields line 4 names the field subid a second time"},
    };
    for (const auto& [text, fault] : cases) {
        // The file is rewritten under a broker installed once, so the second fault is reported
        // only if the schema is read again on each run.
        ASSERT_TRUE(central.write(QStringLiteral("broker/schemas/XMLSchema.fields"), text));
        logged.clear();
        EXPECT_FALSE(subBC_RegisterApp(QStringLiteral("S1")).ok());
        EXPECT_EQ(linesWith(QStringLiteral("ER:Invalid schema - XMLSchema: ")).size(), 1) << loggedText().toStdString();
        EXPECT_EQ(linesWith(QString::fromLatin1(fault)).size(), 1) << loggedText().toStdString();
        EXPECT_TRUE(linesWith(QStringLiteral("Unable to find schema")).isEmpty()) << loggedText().toStdString();
    }
}

TEST_P(BcRegisterTest, ASuccessWithoutAnAppNoIsAFailureThatBlanksNothing)
{
    // All three places start with BO-OLD, so a blank written to one of them would be seen.
    submission(QStringLiteral("S1"), QStringLiteral("BO-OLD"));
    subRow(QStringLiteral("S1"), QStringLiteral("BO-OLD"), QStringLiteral("Ann"));
    document(QStringLiteral("D1"), QStringLiteral("01"), QStringLiteral(".PDF"), QStringLiteral("Form"),
             QStringLiteral("S1"), QStringLiteral("BO-OLD"));
    // The echoed APPNO field empty, blank, or the answer naming it with nothing.
    for (const QString& appNo : {QString(), QStringLiteral("  ")}) {
        test::FakeBroker& broker = fake();
        broker.script.push_back(ScriptedReply{-1, {{QStringLiteral("APPNO"), appNo}}, {}, 0});
        logged.clear();
        // An id of blanks alone counts as none, so both rounds must end the same way.
        const Outcome<QString> registered = subBC_RegisterApp(QStringLiteral("S1"));
        EXPECT_FALSE(registered.ok());
        EXPECT_EQ(registered.valueOr(QString()), QString());
        EXPECT_TRUE(
            logged.contains(QStringLiteral("ER:S1 CORVIX RETURNED SUCCESS WITHOUT AN APPNO: NOTHING IS STORED")))
            << loggedText().toStdString();
        EXPECT_EQ(bcRef(), QStringLiteral("BO-OLD"));
        EXPECT_EQ(subValue("APPNO"), QStringLiteral("BO-OLD"));
        EXPECT_EQ(docValue("XNUSER2", QStringLiteral("D1")), QStringLiteral("BO-OLD"));
    }
}

// The back office said done without its id: it may have registered the submission, so the
// answer stays kept and a second run (the task's retry) sends nothing new; the log tells the
// operator which file to remove once the back office confirms it has nothing.
TEST_P(BcRegisterTest, ADoneWithoutAnAppNoRunTwiceSendsOneRequest)
{
    const QString folder = central.file(QStringLiteral("broker"));
    ASSERT_TRUE(FolderBroker::prepareFolder(folder).ok());
    ASSERT_TRUE(central.write(QStringLiteral("broker/schemas/XMLSchema.fields"), "SUBID\nAPPNO\n"));
    setCorvix(std::make_unique<FolderBroker>(folder, 30));
    test::TestResponder responder(folder);
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QString()}}, {}, 0});
    // A spare answer: if the second run sent a request, it would get BC/0002 and succeed, and the
    // checks below would fail.
    responder.answer(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BC/0002")}}, {}, 0});
    submission(QStringLiteral("S1"), QStringLiteral("BO-OLD"));
    subRow(QStringLiteral("S1"), QStringLiteral("BO-OLD"), QStringLiteral("Ann"));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        logged.clear();
        const Outcome<QString> registered = subBC_RegisterApp(QStringLiteral("S1"), QStringLiteral("BC-SYNC 7"));
        EXPECT_FALSE(registered.ok());
        // The responder's list covers both runs, so a count still at 1 after the second shows that
        // nothing more was sent.
        EXPECT_EQ(responder.requests().size(), 1);
        // The log was cleared at the start of the run, so the second run must give the operator
        // the notice again.
        EXPECT_TRUE(loggedText().contains(QStringLiteral("WAS ANSWERED DONE WITHOUT AN APPNO: THE ANSWER IS KEPT IN")))
            << loggedText().toStdString();
        EXPECT_EQ(subValue("APPNO"), QStringLiteral("BO-OLD"));
        EXPECT_EQ(bcRef(), QStringLiteral("BO-OLD"));
    }
    const Outcome<QString> records = platform::privateMarksFolder(QStringLiteral("Broker"), QDir::cleanPath(folder));
    ASSERT_TRUE(records) << records.error().toStdString();
    // One kept answer after two runs: the second neither removed the record nor added another.
    EXPECT_EQ(QDir(*records).entryList({QStringLiteral("*.xml")}, QDir::Files).size(), 1);
}

TEST_P(BcRegisterTest, ASuccessWithoutDocumentsOrWithAnUnsavableOneStillCounts)
{
    submission(QStringLiteral("S1"), QString());
    test::FakeBroker& broker = fake();
    broker.script.push_back(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BC/0001")}}, {}, 0});
    const Outcome<QString> registered = subBC_RegisterApp(QStringLiteral("S1"));
    EXPECT_TRUE(registered.ok());
    ASSERT_EQ(broker.sent.size(), 1);
    // Without a document there is no application type, so the fallback schema is used.
    EXPECT_EQ(broker.sent[0].schemaName(), QStringLiteral("XMLSchema"));
    EXPECT_TRUE(logged.contains(QStringLiteral("Attachments to update =0")));
    // No row of values was made beforehand; the success itself has to create it.
    EXPECT_EQ(subValue("APPNO"), QStringLiteral("BC/0001"));
    EXPECT_EQ(bcRef(), QStringLiteral("BC/0001"));

    // A document the register won't save is reported by number; the registration stands.
    submission(QStringLiteral("S2"), QString());
    document(QStringLiteral("D1"), QStringLiteral("AF"), QStringLiteral(".PDF"), QStringLiteral("Form"),
             QStringLiteral("S2"));
    document(QStringLiteral("D2"), QStringLiteral("02"), QStringLiteral(".PDF"), QStringLiteral("Plan"),
             QStringLiteral("S2"));
    // From here on a save of D1 fails, while D2 can still be saved. One refused document must not
    // keep the others from their id or undo the registration.
    ASSERT_TRUE(refuseSaving(QStringLiteral("D1")));
    // The same broker serves both submissions, so its next reply is added to the script.
    broker.script.push_back(ScriptedReply{-1, {{QStringLiteral("APPNO"), QStringLiteral("BC/0002")}}, {}, 0});
    const Outcome<QString> second = subBC_RegisterApp(QStringLiteral("S2"));
    EXPECT_TRUE(second.ok());
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("ER:S2 UNABLE TO SAVE D=D1 SHT=AF"));
    })) << loggedText().toStdString();
    EXPECT_EQ(docValue("XNUSER2", QStringLiteral("D2")), QStringLiteral("BC/0002"));
    EXPECT_EQ(bcRef(QStringLiteral("S2")), QStringLiteral("BC/0002"));
}

// Runs each test above once on SQLite and once on PostgreSQL, with backendName supplying the
// suffix of its name.
TAVRO_INSTANTIATE_BACKENDS(BcRegisterTest);

}  // namespace
}  // namespace tavro
