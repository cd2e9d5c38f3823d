#pragma once
// One mail queued by the inbound-folder scan and sent at the end of its pass: a package-problem
// mail or a loopback reply. All fields are text.

#include <QList>
#include <QString>

namespace tavro {

struct MailJobRecord {
    QString ToName;
    QString ToAddress;
    QString toSetting;  // the setting ToAddress is (NOTIFY): a list of recipients; empty: one address
    QString CcAddress;
    QString Subject;
    QString AttachmentPath;  // one file, may be empty
    QString Body;
};

using MailJobList = QList<MailJobRecord>;

}  // namespace tavro
