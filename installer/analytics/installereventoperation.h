#ifndef KORVEX_INSTALLEREVENTOPERATION_H
#define KORVEX_INSTALLEREVENTOPERATION_H

#include "operations/updateoperation.h"

#include <QObject>
#include <QStringList>

namespace Korvex {

// The package scripts' way into the installer's telemetry. Arguments:
//   "init", region, version, build type, provider
//   "installer", event name, values...
//   "uninstaller", event name, values...
// Performing turns the texts into one call of the event logger; a malformed
// request gives false and sends nothing. Undo and test do nothing.
class InstallerEventOperation : public QObject, public Lumet::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(Lumet::UpdateOperation)

public:
    explicit InstallerEventOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

private:
    bool sendInit(const QStringList &args);
    bool sendInstallerEvent(const QStringList &args);
    bool sendUninstallerEvent(const QStringList &args);
};

} // namespace Korvex

#endif // KORVEX_INSTALLEREVENTOPERATION_H
