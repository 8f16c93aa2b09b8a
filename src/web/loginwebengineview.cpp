#include "web/loginwebengineview.h"

#include <QCloseEvent>

LoginWebEngineView::LoginWebEngineView()
    : QWebEngineView(nullptr)
{
}

void LoginWebEngineView::closeEvent(QCloseEvent *event)
{
    // The page that ends a sign-in lies under "/launcher".
    const QString path = url().path(QUrl::FullyDecoded).toLower();
    if (path != QLatin1String("/launcher") && !ssoCodeReceivedFlag)
        emit closing();
    QWebEngineView::closeEvent(event);
}
