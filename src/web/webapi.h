#ifndef LAUNCHER_WEBAPI_H
#define LAUNCHER_WEBAPI_H

#include <QObject>
#include <QString>

// The one object on the web page's channel ("settings"): the page hands the
// launcher the URL of its break-out list through it.
class WebAPI : public QObject
{
    Q_OBJECT
public:
    explicit WebAPI(QObject *parent = nullptr);

public slots:
    void updateBrowserBreakoutFilterURL(QString url);

signals:
    void browserBreakoutFilterURLUpdated(QString url);
};

#endif // LAUNCHER_WEBAPI_H
