#pragma once
// Application-number updates: the back office replaces the number under which it knows an
// application, and the new number goes wherever the old one was kept (the submission table's
// APPNO, the back-office id field of the submission's documents, the submission's BCREF). The
// request comes from the broker (an update event) or from the command line (START=UPDATEID).
// Result codes: -1 done; 1 no documents, or a failure; 3 not an update request; 8 no submission
// has the old number.

#include "platform/outcome.h"
#include "tasks/broker.h"
#include "tasks/cxxml.h"

#include <QString>

namespace tavro {

// The broker's update event: SubID holds the old number, APPNO the new one. Answers the result.
BrokerAnswer eCorvix_DataWrite(CxXml& xml, qint32 requestKind);
// The broker's error event: nothing is done with it.
void eCorvix_Error(const QString& date, const QString& time, const QString& value, const QString& description,
                   const QString& procedure);

// The update by request word ("CORVIX", "COMM-LINE"); returns the result code.
BrokerAnswer fnUpdateID(const QString& requestType, const QString& originalId, const QString& updatedId);

// UpdateResult.txt in the local folder: the code (a blank or a minus sign, the digits, a blank)
// and the time "dd/MM/yy hh:mm:ss", each line ended by CR LF; written anew each time.
Outcome<void> subSaveUpdateResult(BrokerAnswer result);

// APPNO of the submission's table row(s) becomes the new number; no row is added.
void subUpdateSubTableID(const QString& subId, const QString& newId);

// The two id fields of one document; a document not found is logged and passed over, one whose
// register can't be read or that could not be saved is the failure.
Outcome<void> subUpdateSubDocID(const QString& dwgNo, const QString& sheetNo, const QString& registerName,
                                const QString& subId, const QString& newId);

}  // namespace tavro
