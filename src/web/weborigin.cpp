/*
 * Builds the launcher's web origin from the edition's configured host and matches URLs against it.
 */
#include "web/weborigin.h"

#include "core/editionconfig.h"

#include <QUrl>

namespace {

constexpr int httpsPort = 443;

QUrl launcherWebHostUrl()
{
    return QUrl(QStringLiteral("https://") + EditionConfig::instance().launcherWebHost);
}

} // namespace

QString launcherWebOrigin()
{
    QUrl origin = launcherWebHostUrl();
    if (origin.port() == httpsPort)
        origin.setPort(-1);
    return QStringLiteral("https://") + origin.authority(QUrl::FullyEncoded);
}

bool isLauncherWebOrigin(const QUrl &url)
{
    const QUrl origin = launcherWebHostUrl();
    // A missing port counts as 443.
    return url.isValid() && !origin.host().isEmpty() && url.scheme() == QLatin1String("https")
            && url.host().compare(origin.host(), Qt::CaseInsensitive) == 0
            && url.port(httpsPort) == origin.port(httpsPort);
}
