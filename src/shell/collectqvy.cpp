/*
 * Lets the operator pick one package file and passes its path to fnCollectQVYApplication; a
 * cancelled dialog ends the command silently, and a non-empty answer is shown as it stands in a
 * warning box.
 */
#include "shell/collectqvy.h"

#include "intake/qvypackage.h"
#include "platform/notifier.h"

#include <QFileDialog>

namespace tavro {

void mnuOptionsCollectQVY_Click()
{
    const QString path = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Collect QVY Application"), QString(),
                                                      QStringLiteral("QVY packages (*.QVY *.qvy)"));
    if (path.isEmpty())
        return;
    const QString answer = fnCollectQVYApplication(path);
    if (!answer.isEmpty())
        platform::msgBox(answer, platform::MsgButtons::Ok, platform::MsgIcon::Exclamation,
                         QStringLiteral("Collect QVY Application"));
}

}  // namespace tavro
