/*
 * Passes the URL the web page supplies on as a signal, unchanged.
 */
#include "web/webapi.h"

WebAPI::WebAPI(QObject *parent)
    : QObject(parent)
{
}

void WebAPI::updateBrowserBreakoutFilterURL(QString url)
{
    emit browserBreakoutFilterURLUpdated(url);
}
