#ifndef LAUNCHER_TEST_LAUNCHERUIFIXTURE_H
#define LAUNCHER_TEST_LAUNCHERUIFIXTURE_H

#include "common/orvantest.h"
#include "common/screenshot.h"
#include "core/editionconfig.h"
#include "core/launchermessagebox.h"
#include "core/settings.h"
#include "src/contentfixture.h"
#include "telemetry/eventlogger.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

// The launcher's windows over the content fixture's servers, with every
// service on a closed loopback port and every message box answered by the
// test.
namespace LauncherUi {

inline void useTestEdition(const QJsonObject &extra = QJsonObject())
{
    ContentFixture::useLoopbackEdition(extra);
    // The main window loads the edition's server list itself: an empty one,
    // so that only the fixture's servers exist.
    const QString noServers = QDir::temp().filePath(QStringLiteral("no-servers.json"));
    OrvanTest::writeFile(noServers, "{}");
    const QString edition = QString::fromLocal8Bit(qgetenv("ORVAN_EDITION_CONFIG"));
    QJsonObject config = QJsonDocument::fromJson(OrvanTest::readFile(edition)).object();
    config.insert(QStringLiteral("serverList"), noServers);
    OrvanTest::writeFile(edition, QJsonDocument(config).toJson());
    EditionConfig::reload();
    ContentFixture::loadServers(QDir::temp().filePath(QStringLiteral("cache/")));
}

// Records every box and answers from a queue (then with the fallback).
struct Boxes
{
    QList<LauncherMessageBox::Request> asked;
    QList<QMessageBox::StandardButton> answers;
    QMessageBox::StandardButton fallback = QMessageBox::No;

    Boxes()
    {
        LauncherMessageBox::setAnswerer([this](const LauncherMessageBox::Request &request) {
            asked.append(request);
            return answers.isEmpty() ? fallback : answers.takeFirst();
        });
    }
    ~Boxes() { LauncherMessageBox::setAnswerer({}); }
    QStringList titles() const
    {
        QStringList result;
        for (const auto &request : asked)
            result.append(request.title);
        return result;
    }
};

// Screenshots of the windows, kept as test artefacts.
inline void saveScreenshot(QWidget *widget, const QString &test, const QString &name)
{
    // Runs on another platform (Xvfb) keep their own pictures.
    const QString platform = QGuiApplication::platformName();
    const QString folder = OrvanTest::binaryPath(QStringLiteral("test-artefacts/") + test
                                                 + (platform == QLatin1String("offscreen") ? QString() : QLatin1Char('_') + platform));
    OrvanTest::saveScreenshot(widget, folder, name);
}

} // namespace LauncherUi

#endif // LAUNCHER_TEST_LAUNCHERUIFIXTURE_H
