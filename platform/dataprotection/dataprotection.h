#ifndef PLATFORM_DATAPROTECTION_H
#define PLATFORM_DATAPROTECTION_H

#include <QByteArray>
#include <QString>

namespace Platform {

// Per-user protection of small secrets (stored passwords): the data is
// sealed with AES-256-GCM under a random key that only the user can read,
// kept in keyFilePath() (mode 0600, made on first use). A sealed blob opens
// only with the same user's key and any change to it is detected.
class DataProtection
{
public:
    // $ORVAN_DATAPROTECTION_KEY when set, else "orvan/dataprotection.key" in
    // the user's config folder ($XDG_CONFIG_HOME or ~/.config).
    static QString keyFilePath();

    // The sealed form of data; empty (with *error set) when the key cannot
    // be read or made.
    static QByteArray protect(const QByteArray &data, QString *error = nullptr);

    // Opens a blob made by protect(). False when it is not one, was made
    // under another key or has been changed; *data is left alone then.
    static bool unprotect(const QByteArray &blob, QByteArray *data);

    // True when blob has the form of a sealed value (not whether it opens).
    static bool looksProtected(const QByteArray &blob);
};

} // namespace Platform

#endif // PLATFORM_DATAPROTECTION_H
