#include "selfrestarter.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

class SelfRestarterPrivate
{
public:
    QString program;
    QStringList arguments;
    bool restartOnQuit = false;
    QString workingDirectory;
};

namespace {
SelfRestarter *s_restarter = nullptr;
}

SelfRestarter::SelfRestarter(int argc, char *argv[])
    : d(new SelfRestarterPrivate)
{
    if (argc > 0 && argv[0])
        d->program = QString::fromLocal8Bit(argv[0]);
    for (int i = 1; i < argc; ++i)
        d->arguments.append(QString::fromLocal8Bit(argv[i]));
    d->workingDirectory = QDir::currentPath();
    s_restarter = this;
}

SelfRestarter::~SelfRestarter()
{
    // A restart that cannot be started is dropped: the run itself is over.
    if (d->restartOnQuit && !d->program.isEmpty())
        QProcess::startDetached(d->program, d->arguments, d->workingDirectory);
    d.reset();
    if (s_restarter == this)
        s_restarter = nullptr;
}

bool SelfRestarter::restartOnQuit()
{
    return s_restarter && s_restarter->d->restartOnQuit;
}

void SelfRestarter::setRestartOnQuit(bool restart)
{
    if (s_restarter)
        s_restarter->d->restartOnQuit = restart;
}
