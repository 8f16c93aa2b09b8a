#ifndef LAUNCHER_TEST_CONTENTFIXTURE_H
#define LAUNCHER_TEST_CONTENTFIXTURE_H

#include "common/orvantest.h"
#include "core/editionconfig.h"
#include "core/settings.h"
#include "core/task.h"
#include "telemetry/eventlogger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "src/logcapture.h"

namespace ContentFixture {

// Work that keeps the scheduler's one slot until the test ends it.
class HeldTask : public Task
{
public:
    void go() override {}
    void cancel() override {}
    void pause() override {}
    void resume() override {}
    void end() { emit finished(this); }
};

// Points every service of the edition at a closed loopback port, so that
// exception reports and telemetry never leave the machine. The values of
// extra are added to (or replace) those of the edition file.
inline void useLoopbackEdition(const QJsonObject &extra = QJsonObject())
{
    const QString edition = QDir::temp().filePath(QStringLiteral("content-edition.json"));
    QJsonObject values{
        { "exceptionReportDsn", QStringLiteral("https://0123456789abcdef0123456789abcdef@127.0.0.1:1/1") },
        { "telemetryGatewayHost", QStringLiteral("127.0.0.1:1") },
    };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        values.insert(it.key(), it.value());
    OrvanTest::writeFile(edition, QJsonDocument(values).toJson());
    qputenv("ORVAN_EDITION_CONFIG", QFile::encodeName(edition));
    EditionConfig::reload();
    // The program makes its telemetry sender on the GUI thread at start-up;
    // so do the tests, before any worker raises an event.
    EventLogger::instance();
}

// Servers "sol" and "luna" (main, in that order) and "terra" (not enabled),
// with the shared cache at cache (which ends with "/").
inline void loadServers(const QString &cache)
{
    Settings *settings = Settings::instance();
    settings->setSharedCacheFolder(cache);
    if (settings->serverManager(QStringLiteral("sol")))
        return;
    settings->loadServerList(QJsonObject{
            { "servers",
              QJsonObject{ { "sol", QJsonObject{ { "displayName", "Sol" }, { "server", "sol.example" } } },
                           { "luna", QJsonObject{ { "displayName", "Luna" }, { "server", "luna.example" } } },
                           { "terra", QJsonObject{ { "displayName", "Terra" }, { "server", "terra.example" } } } } },
            { "order", QJsonArray{ "sol", "luna", "terra" } },
            { "main-servers", QJsonArray{ "sol", "luna" } },
    });
}

// The telemetry events of type T queued since the last call.
template<typename T>
QList<T> takeEvents()
{
    QList<T> found;
    for (const EventLogger::EventQueueEntry &entry : EventLogger::instance()->takeQueuedEvents()) {
        if (const auto *event = dynamic_cast<const T *>(entry.message.get()))
            found.append(*event);
    }
    return found;
}

inline QString md5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// Exception reports of a type seen by the log capture.
inline int reports(const LogCapture &log, const QString &type)
{
    return log.count(QStringLiteral("ExceptionLogger::logException \"%1\"").arg(type));
}

} // namespace ContentFixture

#endif // LAUNCHER_TEST_CONTENTFIXTURE_H
