/*
 * Sets up the view of the web interface and once removes what a test host left in the browser's
 * local storage. The removal runs first in the constructor, and a flag in the launcher's store
 * keeps later views and later starts from repeating it.
 */
#include "web/customwebengineview.h"

#include "core/editionconfig.h"
#include "core/launcherstore.h"

#include <QContextMenuEvent>
#include <QDebug>
#include <QFile>
#include <QWebEngineProfile>

namespace {

const QString keyClearedLocalStorage = QStringLiteral("LauncherHasClearedLocalStorageAfterSsoFailure");

} // namespace

CustomWebEngineView::CustomWebEngineView(QWidget *parent)
    : QWebEngineView(parent)
{
    clearLocalStorageForTestServers();
    QWebEngineProfile::defaultProfile()->setHttpAcceptLanguage(QStringLiteral("zh-CN"));
    setAcceptDrops(false);
}

void CustomWebEngineView::clearLocalStorageForTestServers()
{
    auto store = launcherStore();
    if (store->value(keyClearedLocalStorage, false).toBool())
        return;
    qDebug() << "Clearing local storage for test servers";
    const QString host = EditionConfig::instance()
                                 .value(QStringLiteral("testLauncherWebHost"), QStringLiteral("launcher-test.orvan-online.cn"))
                                 .toString();
    // The engine's file name is built from scheme, host and port, with a "-journal" file beside
    // it, so both are removed.
    const QString file = QWebEngineProfile::defaultProfile()->persistentStoragePath() + QStringLiteral("/Local Storage/https_")
            + host + QStringLiteral("_0.localstorage");
    if (QFile::remove(file))
        qDebug() << "Deleted local storage";
    if (QFile::remove(file + QStringLiteral("-journal")))
        qDebug() << "Deleted local storage journal";
    // Set whether or not a file was there, so a failed removal is not tried again.
    store->setValue(keyClearedLocalStorage, true);
}

void CustomWebEngineView::contextMenuEvent(QContextMenuEvent *event)
{
    // Ignored, the event goes on to the parent widget, and the base class does not get to open its
    // menu.
    event->ignore();
}
