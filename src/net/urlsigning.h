#ifndef LAUNCHER_URLSIGNING_H
#define LAUNCHER_URLSIGNING_H

#include <QString>
#include <QUrl>

#include <functional>

// The edition's signed content host serves a file only when its URL carries
// "key1" (MD5 of the secret, the decoded path and key2) and "key2" (the time
// in hexadecimal). URLs of every other host pass through unchanged. Signed
// URLs hold the signature: log them through removeUrlSignature only.

QUrl signUrl(const QString &url);
QUrl signUrl(const QUrl &url);
// The URL's text without the signature items: the key under which a signed
// request is found again.
QString removeUrlSignature(const QUrl &url);

// Seconds since 1970 UTC used for "key2"; an empty function restores the
// system clock (tests fix the time).
void setUrlSigningClock(std::function<quint32()> clock);

#endif // LAUNCHER_URLSIGNING_H
