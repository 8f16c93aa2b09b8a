#ifndef LAUNCHER_LOGINWEBENGINEVIEW_H
#define LAUNCHER_LOGINWEBENGINEVIEW_H

#include <QWebEngineView>

// The sign-in window and the pop-up windows of the web user interface.
// closing() tells the page that opened it that the user closed it before
// the sign-in finished.
class LoginWebEngineView : public QWebEngineView
{
    Q_OBJECT
public:
    LoginWebEngineView();

    void setSsoCodeReceived() { ssoCodeReceivedFlag = true; }
    bool ssoCodeReceived() const { return ssoCodeReceivedFlag; }

signals:
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool ssoCodeReceivedFlag = false;
};

#endif // LAUNCHER_LOGINWEBENGINEVIEW_H
