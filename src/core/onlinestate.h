#ifndef LAUNCHER_ONLINESTATE_H
#define LAUNCHER_ONLINESTATE_H

#include <QObject>

class QNetworkConfigurationManager;

// Whether the machine is online: the network configuration manager's
// answer, unless a state was forced (tests; $ORVAN_FORCE_ONLINE = 0 or 1).
class OnlineState : public QObject
{
    Q_OBJECT
public:
    explicit OnlineState(QObject *parent = nullptr);

    bool isOnline() const;
    void updateConfigurations();

    // -1 follows the system; 0 and 1 force the state (and announce a change).
    static void setForcedState(int state);

signals:
    void onlineStateChanged(bool isOnline);

private slots:
    void onManagerStateChanged(bool online);

private:
    QNetworkConfigurationManager *m_manager;
};

#endif // LAUNCHER_ONLINESTATE_H
