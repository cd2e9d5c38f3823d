#pragma once
// Drives a modal window from inside its exec(): the step runs on the window once it is shown.
// A watchdog ends any window still open after a while so a failing test cannot hang the run.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace tavro::test {

template <typename Window> void whenModal(std::function<void(Window*)> step, std::function<void(Window*)> rescue)
{
    auto* poll = new QTimer;
    poll->setInterval(5);
    auto* watchdog = new QTimer;
    watchdog->setSingleShot(true);
    watchdog->setInterval(15000);
    QObject::connect(poll, &QTimer::timeout, [poll, watchdog, step, rescue] {
        auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        QObject::connect(watchdog, &QTimer::timeout, [watchdog, rescue] {
            if (auto* w = qobject_cast<Window*>(QApplication::activeModalWidget()))
                rescue(w);
            watchdog->deleteLater();
        });
        watchdog->start();
        step(window);
        if (!QApplication::activeModalWidget()) {
            watchdog->stop();
            watchdog->deleteLater();
        }
    });
    poll->start();
}

}  // namespace tavro::test
