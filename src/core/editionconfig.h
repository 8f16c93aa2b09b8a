#ifndef LAUNCHER_EDITIONCONFIG_H
#define LAUNCHER_EDITIONCONFIG_H

#include <QString>
#include <QStringList>
#include <QVariantMap>

// Where this edition's services are: built-in values, each of which a JSON
// file named by $ORVAN_EDITION_CONFIG may replace (tests point everything at
// loopback). Hosts may carry a port ("127.0.0.1:8443").
//
// Keys of the file (all optional): "contentHost", "indexHost",
// "versionFilesBaseUrl", "launcherWebHost", "telemetryGatewayHost",
// "fixedContentHosts" (array), "trustedDomainSuffixes" (array),
// "serverHostPattern", "makerDomain", "partnerDomain", "serverList",
// "sharedCacheFallback", "serverDomainSuffix", "signedCdnHost",
// "signedCdnSecret". Read through value(): "telemetryTypeUrlPrefix",
// "telemetryShutdownTimeoutMs" (30000), "telemetryStreamDeadlineMs" (10000),
// "telemetryPollIntervalMs" (1000), "skivlogPort" (3273),
// "exceptionReportDsn", "minidumpUrl", "crashUploadWaitSeconds" (60),
// "internalDirectoryDomain", "sslDiagnosticsPort" (443),
// "downloadTransferTimeoutMs" (60000), "downloadMaxBodyBytes" (134217728),
// "downloadMinimumSpeedBytesPerSecond" (1024), "downloadMinimumSpeedWindowMs"
// (30000), "downloadAnswerTimeoutMs" (60000), "protectedIndexRetryMs" (10000),
// "connectionCheckPort" (443),
// "testCaFile" (PEM file of extra root certificates, tests only),
// "testLauncherWebHost", "zevkitAppId", "zevkitLogKey", "zevkitServiceHost",
// "zevkitTestServiceHost", "zevkitProtocolHost", "zevkitShareListData".
class EditionConfig
{
public:
    static const EditionConfig &instance();
    // Reads the built-in values and the file again (tests change the file).
    static void reload();

    QString contentHost;
    QString indexHost;
    QString versionFilesBaseUrl;
    QString launcherWebHost;
    QString telemetryGatewayHost;
    QStringList fixedContentHosts;
    QStringList trustedDomainSuffixes;
    QString serverHostPattern;
    QString makerDomain;
    QString partnerDomain;
    // The server list document; the built-in resource unless the file names another.
    QString serverList;
    // Shared cache used when the folder beside the program cannot be made.
    QString sharedCacheFallback;
    // Ending of the game-server host names of the server list, cut from the
    // client settings folder names.
    QString serverDomainSuffix;
    // The content host that accepts only signed URLs (host[:port]) and the
    // secret the signature is made with (27 letters and digits).
    QString signedCdnHost;
    QString signedCdnSecret;
    // Every value of the file, for settings that later parts add.
    QVariantMap values;

    // A value of the file, or fallback.
    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const;

private:
    EditionConfig();
    void load();
};

#endif // LAUNCHER_EDITIONCONFIG_H
