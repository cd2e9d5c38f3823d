#include "shell/checkservices.h"

#include "store/statuslog.h"

namespace tavro {

namespace {

CheckServices serviceStandIns()
{
    CheckServices s;
    s.subCheckMailBox = [](const QString&) { return fnCheckNotAvailable(QStringLiteral("subCheckMailBox")); };
    s.subCheckMailBoxByMailType = [](const QString&) {
        return fnCheckNotAvailable(QStringLiteral("subCheckMailBoxByMailType"));
    };
    s.subProcessQVXFolder = [] { return fnCheckNotAvailable(QStringLiteral("subProcessQVXFolder")); };
    s.PerformTavroTask = [] { return fnCheckNotAvailable(QStringLiteral("PerformTavroTask")); };
    s.CheckChasing = [] { return fnCheckNotAvailable(QStringLiteral("CheckChasing")); };
    s.fnUpdateID = [](const QString&, const QString&, const QString&) {
        fnCheckNotAvailable(QStringLiteral("fnUpdateID"));
        return 1;
    };
    s.subSaveUpdateResult = [](int) { return fnCheckNotAvailable(QStringLiteral("subSaveUpdateResult")); };
    s.subRunSpooler = [](bool) { return fnCheckNotAvailable(QStringLiteral("subRunSpooler")); };
    s.DeleteTask = [](const QString&, bool) { return fnCheckNotAvailable(QStringLiteral("DeleteTask")); };
    s.ClearErrorLog = [] { return fnCheckNotAvailable(QStringLiteral("ClearErrorLog")); };
    s.spoolerWait = [] { fnCheckNotAvailable(QStringLiteral("subSpoolerWait")); };
    s.subEmailSupport = [] { fnCheckNotAvailable(QStringLiteral("subEmailSupport")); };
    return s;
}

}  // namespace

CheckServices& checkServices()
{
    static CheckServices services = serviceStandIns();
    return services;
}

void setCheckServices(const CheckServices& services)
{
    CheckServices& s = checkServices();
    auto take = [](auto& target, const auto& source) {
        if (source)
            target = source;
    };
    take(s.subCheckMailBox, services.subCheckMailBox);
    take(s.subCheckMailBoxByMailType, services.subCheckMailBoxByMailType);
    take(s.subProcessQVXFolder, services.subProcessQVXFolder);
    take(s.PerformTavroTask, services.PerformTavroTask);
    take(s.CheckChasing, services.CheckChasing);
    take(s.fnUpdateID, services.fnUpdateID);
    take(s.subSaveUpdateResult, services.subSaveUpdateResult);
    take(s.subRunSpooler, services.subRunSpooler);
    take(s.DeleteTask, services.DeleteTask);
    take(s.ClearErrorLog, services.ClearErrorLog);
    take(s.spoolerWait, services.spoolerWait);
    take(s.subEmailSupport, services.subEmailSupport);
}

void resetCheckServices() { checkServices() = serviceStandIns(); }

bool fnCheckNotAvailable(const QString& routine)
{
    subLogStatus(routine + QStringLiteral(": check not available in this build"), StatusWindow::None,
                 /*isError=*/true);
    return false;
}

}  // namespace tavro
