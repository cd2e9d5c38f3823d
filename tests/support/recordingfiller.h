#pragma once
// A workbook filler that records each fill it is asked for and answers as the test tells it,
// in place of the office. Without a state of the test's it fills nothing and starts no office, so
// a workbook stays its template's copy (the per-mail intake's tests and crash run).

#include "platform/workbookfiller.h"

#include <QFile>

#include <memory>
#include <utility>

namespace tavro::test {

class RecordingFiller final : public platform::WorkbookFiller {
public:
    struct State {
        QList<std::pair<QString, platform::WorkbookValues>> fills;
        QString failWith;  // not empty: every fill fails with this text
        // Appends " filled" to the workbook, so a test can see that the filled copy is what was
        // stored.
        bool markFilled = false;
    };
    explicit RecordingFiller(std::shared_ptr<State> state = std::make_shared<State>()) : m_state(std::move(state)) {}

    platform::WorkbookFill fill(const QString& path, const platform::WorkbookValues& values) override
    {
        m_state->fills.append({path, values});
        platform::WorkbookFill result;
        if (!m_state->failWith.isEmpty()) {
            result.result = Failure::of(m_state->failWith);
            return result;
        }
        if (QFile f(path); m_state->markFilled && f.exists() && f.open(QIODevice::Append))
            f.write(" filled");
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

private:
    std::shared_ptr<State> m_state;
};

}  // namespace tavro::test
