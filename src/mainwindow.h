#ifndef LAUNCHER_MAINWINDOW_H
#define LAUNCHER_MAINWINDOW_H

#include <QDateTime>
#include <QWidget>

class InstanceMessageServer;
class QSplashScreen;

// The launcher's one top-level window. Its construction decides whether this
// process is the only launcher: a second one hands over to the first and
// ends inside the constructor with exit code 2.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MainWindow(QSplashScreen *splash, QWidget *parent = nullptr);
    ~MainWindow() override;

    void restoreMainWindow();
    void setActiveWindow();

    // The answers to the two messages of other launcher instances; true when
    // handled.
    bool handleInstanceMessage(unsigned message, qint64 wParam, qint64 lParam, qint64 *result);

signals:
    void restoreRequested();

private:
    void startInstanceMessageServers();

    QDateTime m_startTime;
    QSplashScreen *m_splash = nullptr;
    InstanceMessageServer *m_areYouMeServer = nullptr;
    InstanceMessageServer *m_restoreServer = nullptr;
};

#endif // LAUNCHER_MAINWINDOW_H
