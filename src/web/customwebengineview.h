#ifndef LAUNCHER_CUSTOMWEBENGINEVIEW_H
#define LAUNCHER_CUSTOMWEBENGINEVIEW_H

#include <QWebEngineView>

// The view of the main web user interface: Chinese pages, no drops and no
// context menu; the first one a user's launcher makes removes the local
// storage of the maker's test web host once.
class CustomWebEngineView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit CustomWebEngineView(QWidget *parent = nullptr);

    static void clearLocalStorageForTestServers();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
};

#endif // LAUNCHER_CUSTOMWEBENGINEVIEW_H
