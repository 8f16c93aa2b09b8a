#ifndef LAUNCHER_WEBORIGIN_H
#define LAUNCHER_WEBORIGIN_H

#include <QString>

class QUrl;

// The launcher web host seen as a web origin: scheme https, its host and
// its port (443 unless the host names another).

// As a browser writes it in an Origin header or location.origin:
// "https://host" or "https://host:port".
QString launcherWebOrigin();

// True when url has the scheme, host and port of that origin.
bool isLauncherWebOrigin(const QUrl &url);

#endif // LAUNCHER_WEBORIGIN_H
