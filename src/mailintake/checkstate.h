#pragma once
// Shared by the mailbox check and the mail-type check: their status-window log line and what a
// check met.

#include "store/statuslog.h"

#include <QString>

namespace tavro {

inline void logLine(const QString& text, bool isError = false) { subLogStatus(text, StatusWindow::None, isError); }

// What a check met: false once anything failed (the reason is in the log).
struct CheckState {
    QString checkType;
    bool ok = true;

    // An empty description: the failure was said where it happened.
    void error(const QString& description)
    {
        if (!description.isEmpty())
            logLine(QStringLiteral("subCheckMailBox:") + checkType + QStringLiteral(" - ") + description, true);
        ok = false;
    }
};

}  // namespace tavro
