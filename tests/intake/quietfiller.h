#pragma once
// A workbook filler for the per-mail intake's tests and crash run: it fills nothing and starts no
// office, so a submission sheet stays its template's copy.

#include "platform/workbookfiller.h"

namespace tavro::test {

class QuietFiller final : public platform::WorkbookFiller {
public:
    platform::WorkbookFill fill(const QString&, const platform::WorkbookValues& values) override
    {
        platform::WorkbookFill result;
        result.opened = true;
        result.sheets = 1;
        result.written = int(values.size());
        return result;
    }
    Outcome<QList<platform::WorkbookSheetValues>> read(const QString&, const QStringList&) override
    {
        return Failure::of(QStringLiteral("not here"));
    }
    Outcome<void> create(const QString&, const platform::WorkbookLayout&) override
    {
        return Failure::of(QStringLiteral("not here"));
    }
    bool running() const override { return false; }
    void end() override {}
};

}  // namespace tavro::test
