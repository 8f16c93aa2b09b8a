#include "app/selfrestarter.h"

#include "foundation/restartrequest.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

class SelfRestarterPrivate
{
public:
    QString program;
    QStringList arguments;
    QString workingDirectory;
};

namespace {
SelfRestarter *s_restarter = nullptr;
}

// The flag itself lives in the foundation, where installation steps that
// ask for a restart can set it without depending on the application.
SelfRestarter::SelfRestarter(int argc, char *argv[])
    : d(new SelfRestarterPrivate)
{
    if (argc > 0 && argv[0])
        d->program = QString::fromLocal8Bit(argv[0]);
    for (int i = 1; i < argc; ++i)
        d->arguments.append(QString::fromLocal8Bit(argv[i]));
    d->workingDirectory = QDir::currentPath();
    s_restarter = this;
    Korvex::RestartRequest::attachRestarter();
}

SelfRestarter::~SelfRestarter()
{
    // A restart that cannot be started is dropped: the run itself is over.
    if (s_restarter == this && Korvex::RestartRequest::restartOnQuit() && !d->program.isEmpty())
        QProcess::startDetached(d->program, d->arguments, d->workingDirectory);
    d.reset();
    if (s_restarter == this) {
        s_restarter = nullptr;
        Korvex::RestartRequest::detachRestarter();
    }
}

bool SelfRestarter::restartOnQuit()
{
    return s_restarter && Korvex::RestartRequest::restartOnQuit();
}

void SelfRestarter::setRestartOnQuit(bool restart)
{
    if (s_restarter)
        Korvex::RestartRequest::setRestartOnQuit(restart);
}
