#!/usr/bin/env bash
# The routines a library installs into one below it are the upward calls docs/ARCHITECTURE.md lists,
# and so are the files that let the event loop run below the shell (processPendingEvents,
# processEvents, a QEventLoop). First the check is shown a small tree with an installation its table
# lacks (a member routine's among them, called on an object; a kept member written on an object, by
# assignment or a designated initialiser), a row whose installation is gone, a file of each spelling that lets the loop run and that the document does not name and two it names
# that do not, then it reads ours.
set -euo pipefail
check="$(dirname "$0")/../../scripts/installed-callbacks.py"
root=${1:?source folder}

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/platform" "$fixture/src/store" "$fixture/src/pages/deeper" "$fixture/src/tasks" \
  "$fixture/src/shell" "$fixture/docs"
# The layering, as the check reads it (scripts/layering.py).
cat >"$fixture/CMakeLists.txt" <<'CMAKE'
tavro_subsystem(platform DEPS Qt6::Core)
tavro_subsystem(store DEPS tavro_platform)
tavro_subsystem(tasks DEPS tavro_store)
tavro_subsystem(pages DEPS tavro_tasks)
tavro_subsystem(shell DEPS tavro_pages tavro_tasks)
CMAKE
cat >"$fixture/src/platform/sinks.h" <<'CPP'
#pragma once
using LineSink = std::function<void(const QString& line)>;
using Tick = void (*)(int);
struct Sinks {
    LineSink daily;
    int count = 0;
    void flush();
};
class Window {
public:
    virtual ~Window() = default;
    virtual void show() = 0;
};
Sinks& sinks();
void setLineSink(LineSink sink);
void setQuiet(bool quiet);
void watchSyncs(std::function<void(const QString& folder)> watcher);
void setTwoLines(
    std::function<void(int)> handler);
void useWindow(std::function<void()> shown);
void onEnd(void (*ended)(int));
void onTick(Tick tick);
void attachWindow(Window* window);
void forEachLine(const std::function<void(const QString& line)>& each);
extern std::function<void(const QString& line)> g_lineHook;
class Watcher : public QObject {
    Q_OBJECT
public:
    void start();
Q_SIGNALS:
    void changed(const QString& path);
};
class Work {
public:
    void afterCommit(std::function<void()> run);
    void eachStep(const std::function<void(int)>& step);

private:
    QList<std::function<void()>> m_after;
};
struct Hooks {
    std::function<void()> then;
    int count = 0;
};
class Unit {
public:
    std::function<void()> afterDone;
};
CPP
cat >"$fixture/src/platform/sinks.cpp" <<'CPP'
#include "platform/sinks.h"
namespace {
Sinks g_sinks;
std::function<void(int)> g_handler;
std::function<void()> g_shown;
void (*g_ended)(int) = nullptr;
Tick g_tick = nullptr;
Window* g_window = nullptr;
}  // namespace
Sinks& sinks() { return g_sinks; }
void setLineSink(LineSink sink) { g_sinks.daily = std::move(sink); }
void setTwoLines(std::function<void(int)> handler) { g_handler = std::move(handler); }
void useWindow(std::function<void()> shown) { g_shown = shown; }
void onEnd(void (*ended)(int)) { g_ended = ended; }
void onTick(Tick tick) { g_tick = tick; }
void attachWindow(Window* window) { g_window = window; }
void forEachLine(const std::function<void(const QString& line)>& each)
{
    if (each)
        each(QStringLiteral("one"));
}
void Work::afterCommit(std::function<void()> run) { m_after.append(std::move(run)); }
void Work::eachStep(const std::function<void(int)>& step) { step(1); }
CPP
cat >"$fixture/src/store/status.cpp" <<'CPP'
void installStatus()
{
    setLineSink([](const QString& line) { write(line); });
    sinks().daily = [](const QString& line) { append(line); };
    sinks().count = 2;
    setQuiet(true);
    forEachLine([](const QString& line) { write(line); });
    sinks().daily(QStringLiteral("called, not installed"));
    if (sinks().daily)
        sinks().flush();
}
void commitAll(Work& work)
{
    work.afterCommit([] { done(); });
    work.eachStep([](int step) { shown(step); });
}
CPP
cat >"$fixture/src/pages/window.cpp" <<'CPP'
void show() { Sinks& kept = sinks(); kept.daily = nullptr; }
void more(Window& window)
{
    setTwoLines(
        [](int n) { shown(n); });
    useWindow([] {});
    onEnd(&ended);
    onTick(ticked);
    attachWindow(&window);
    g_lineHook = [](const QString& line) { shown(line); };
    QObject::connect(watcher(), &Watcher::changed, this, [](const QString& path) { shown(path); });
    platform::processPendingEvents();
}
CPP
cat >"$fixture/src/pages/deeper/through.cpp" <<'CPP'
void through()
{
    auto* s = &sinks();
    s->daily = [](const QString& line) { shown(line); };
    auto old = std::exchange(::sinks().daily, nullptr);
    const LineSink copy = sinks().daily;
}
void later(Work* work) { work->afterCommit(
    [] { done(); }); }
CPP
cat >"$fixture/src/tasks/wait.cpp" <<'CPP'
#include <QEventLoop>
void waitForReply()
{
    QEventLoop loop;
    loop.exec();
}
CPP
cat >"$fixture/src/tasks/prompt.cpp" <<'CPP'
void prompt() { QCoreApplication::processEvents(); }
void finish(Unit& unit, Hooks* hooks)
{
    unit.afterDone = [] { done(); };
    hooks->then = nullptr;
    const Hooks made{.then = [] { done(); }, .count = 1};
    hooks->count = 2;
}
CPP
# A kept member called or tested where it is not written is no installation.
cat >"$fixture/src/tasks/run.cpp" <<'CPP'
void run(Unit& unit, const Hooks& hooks)
{
    if (unit.afterDone)
        unit.afterDone();
    hooks.then();
}
CPP
# Only named in a comment and an include; the shell's own loop is the program's.
cat >"$fixture/src/tasks/said.cpp" <<'CPP'
#include <QEventLoop>
// No QEventLoop here, and processEvents() is not called.
void said() {}
CPP
cat >"$fixture/src/shell/main.cpp" <<'CPP'
int main() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }
CPP
cat >"$fixture/docs/ARCHITECTURE.md" <<'MD'
Installed callbacks:

| Seam | Installed by | What runs |
|---|---|---|
| `platform::setLineSink` (platform) | `store/status.cpp` | the status writer |
| `watchSyncs` (platform) | `store/status.cpp` | nothing now |

Upward calls also run through Qt's event loop: `platform::processPendingEvents()`, which
`store/status.cpp` and `deeper.cpp` call.
MD
set +e
found=$(python3 "$check" "$fixture")
status=$?
set -e
expected=("src/store/status.cpp installs into \`sinks().daily\`" "src/pages/window.cpp installs into \`sinks().daily\`"
          "lists \`watchSyncs\` installed by src/store/status.cpp, which no longer"
          "src/pages/window.cpp installs into \`setTwoLines\`" "src/pages/window.cpp installs into \`useWindow\`"
          "src/pages/window.cpp installs into \`onEnd\`" "src/pages/window.cpp installs into \`onTick\`"
          "src/pages/window.cpp installs into \`attachWindow\`" "src/pages/window.cpp installs into \`g_lineHook\`"
          "src/pages/deeper/through.cpp installs into \`sinks().daily\`" "src/pages/window.cpp installs into \`changed\`"
          "src/store/status.cpp installs into \`afterCommit\`" "src/pages/deeper/through.cpp installs into \`afterCommit\`"
          "src/pages/window.cpp lets the event loop run" "src/tasks/wait.cpp lets the event loop run"
          "src/tasks/prompt.cpp lets the event loop run"
          "src/tasks/prompt.cpp installs into \`Unit.afterDone\`" "src/tasks/prompt.cpp installs into \`Hooks.then\`"
          "names src/store/status.cpp as letting the event loop run, which it does not"
          "names src/store/deeper.cpp as letting the event loop run")
for e in "${expected[@]}"; do
  grep -qF -- "$e" <<<"$found" || { echo "the check missed: $e"; echo "$found"; exit 1; }
done
if [ "$status" -eq 0 ] || grep -qE "setLineSink|setQuiet|count|forEachLine|eachStep|flush|said|shell/|run\.cpp" <<<"$found" ||
   [ "$(grep -c 'installs into' <<<"$found")" -ne $((${#expected[@]} - 6)) ]; then
  echo "the check passed the tree, or blamed a listed installation, a plain setting, a call, a name in a comment"
  echo "or the shell's own loop:"; echo "$found"; exit 1
fi

python3 "$check" "$root"
