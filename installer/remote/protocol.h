#ifndef KORVEX_PROTOCOL_H
#define KORVEX_PROTOCOL_H

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>


// The wire protocol between the installer and its elevated server: framing,
// command names and the values a deployment may change.
namespace Protocol {

enum class Mode { Debug = 0, Production = 1 };
enum class StartAs { User = 0, Administrator = 1 };

// Payloads are QDataStream data at this version, big-endian; only the
// packet's length field is little-endian.
const QDataStream::Version StreamVersion = QDataStream::Qt_5_12;

// The payload of the values, one after the other, in their data-stream form
// at the protocol's version.
template <typename... Args>
QByteArray payload(const Args &...args)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(StreamVersion);
    (void)std::initializer_list<int>{((stream << args), 0)...};
    return data;
}

// Writes one packet: a little-endian 32-bit length, the command, a 0x00
// separator and the payload. Does not flush. Returns false when the device
// refused to take the whole packet (the connection is then as good as lost).
bool sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data);

// Writes one packet whose payload is head followed by body, without joining
// them: the body goes in pieces, and the device's write buffer is drained
// between pieces, so that a large body is never held twice. Does not flush
// the last piece.
bool sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &head,
                const QByteArray &body);

// Takes one whole packet out of the device's read buffer. Returns false and
// leaves the device untouched while the packet has not arrived completely.
// Never blocks.
bool receivePacket(QIODevice *device, QByteArray *command, QByteArray *data);

enum class Received { Nothing, Packet, TooLarge };
// As above, for a peer that is not trusted: a packet whose length field is
// above maxLength is TooLarge as soon as its length has arrived (the device
// is left as it was), before any of it is buffered here.
Received receivePacket(QIODevice *device, QByteArray *command, QByteArray *data,
                       qint64 maxLength);

// Most file or process data one packet carries; larger reads and writes go
// in pieces of this size.
const int MaxDataPiece = 64 * 1024 * 1024;
// Moves size bytes in pieces of at most MaxDataPiece: transfer(offset,
// length) moves one piece and returns how much it moved, or -1. Stops after
// a short piece. Returns the total moved, or -1 when the first piece failed.
qint64 transferInPieces(qint64 size,
                        const std::function<qint64(qint64 offset, qint64 length)> &transfer);
// Most an authorised connection may send in one packet: a data piece with
// its command.
const int MaxPacketLength = MaxDataPiece + 64 * 1024;
// Most a connection may send in one packet before it is authorised: an
// "Authorize" with a key of the length given, or a key of any reasonable
// length.
qint64 maxAuthorizeLength(const QString &key);

// Settings of the deployment. The defaults are given by the build; the
// environment may override them (tests shorten the waits this way; see
// "foundation/testswitches.h").
//   ORVAN_REMOTE_SOCKET_NAME        default socket name ("korvex_srv")
//   ORVAN_REMOTE_AUTHORIZATION_KEY  default authorization key (none built in)
//   ORVAN_REMOTE_WATCHDOG_MS        production server's idle time-out (30000)
//   ORVAN_REMOTE_KEEPALIVE_MS       client's keep-alive interval (5000)
//   ORVAN_REMOTE_CONNECT_MS         wait for one connection to the server (30000)
//   ORVAN_REMOTE_START_MS           wait for a started server to answer (30000)
//   ORVAN_REMOTE_AUTHORIZE_MS       time a new connection has to authorise (10000)
//   ORVAN_REMOTE_MAX_CONNECTIONS    connections the server serves at once (512)
QString defaultSocketName();
QString defaultAuthorizationKey();
int watchdogTimeout();
int keepAliveInterval();
int connectTimeout();
int serverStartTimeout();
int authorizeTimeout();
int maxConnections();
// How long a server connection waits for more data between attempts.
const int PollInterval = 250;

// True when the two keys are equal; takes the same time for every key of a
// given length. An empty expected key never matches: a server without a
// configured key serves nobody.
bool keysMatch(const QString &expected, const QString &given);

// The arguments with the key of a "--startserver" value masked, for log lines.
QStringList maskedArguments(const QStringList &arguments);

const char Create[] = "Create";
const char Destroy[] = "Destroy";
const char Shutdown[] = "Shutdown";
const char Authorize[] = "Authorize";
const char Reply[] = "Reply";
const char GetQProcessSignals[] = "GetQProcessSignals";

const char KindQSettings[] = "QSettings";
const char KindQProcess[] = "QProcess";
const char KindQAbstractFileEngine[] = "QAbstractFileEngine";

const char QProcessCloseWriteChannel[] = "QProcess::closeWriteChannel";
const char QProcessExitCode[] = "QProcess::exitCode";
const char QProcessExitStatus[] = "QProcess::exitStatus";
const char QProcessKill[] = "QProcess::kill";
const char QProcessReadAll[] = "QProcess::readAll";
const char QProcessReadAllStandardOutput[] = "QProcess::readAllStandardOutput";
const char QProcessReadAllStandardError[] = "QProcess::readAllStandardError";
const char QProcessStartDetached[] = "QProcess::startDetached";
const char QProcessSetWorkingDirectory[] = "QProcess::setWorkingDirectory";
const char QProcessSetEnvironment[] = "QProcess::setEnvironment";
const char QProcessEnvironment[] = "QProcess::environment";
const char QProcessStart3[] = "QProcess::start3";
const char QProcessStart2[] = "QProcess::start2";
const char QProcessState[] = "QProcess::state";
const char QProcessTerminate[] = "QProcess::terminate";
const char QProcessWaitForFinished[] = "QProcess::waitForFinished";
const char QProcessWaitForStarted[] = "QProcess::waitForStarted";
const char QProcessWorkingDirectory[] = "QProcess::workingDirectory";
const char QProcessErrorString[] = "QProcess::errorString";
const char QProcessReadChannel[] = "QProcess::readChannel";
const char QProcessSetReadChannel[] = "QProcess::setReadChannel";
const char QProcessWrite[] = "QProcess::write";
const char QProcessProcessChannelMode[] = "QProcess::processChannelMode";
const char QProcessSetProcessChannelMode[] = "QProcess::setProcessChannelMode";
const char QProcessSetNativeArguments[] = "QProcess::setNativeArguments";
const char QSettingsAllKeys[] = "QSettings::allKeys";
const char QSettingsBeginGroup[] = "QSettings::beginGroup";
const char QSettingsBeginWriteArray[] = "QSettings::beginWriteArray";
const char QSettingsBeginReadArray[] = "QSettings::beginReadArray";
const char QSettingsChildGroups[] = "QSettings::childGroups";
const char QSettingsChildKeys[] = "QSettings::childKeys";
const char QSettingsClear[] = "QSettings::clear";
const char QSettingsContains[] = "QSettings::contains";
const char QSettingsEndArray[] = "QSettings::endArray";
const char QSettingsEndGroup[] = "QSettings::endGroup";
const char QSettingsFallbacksEnabled[] = "QSettings::fallbacksEnabled";
const char QSettingsFileName[] = "QSettings::fileName";
const char QSettingsGroup[] = "QSettings::group";
const char QSettingsIsWritable[] = "QSettings::isWritable";
const char QSettingsRemove[] = "QSettings::remove";
const char QSettingsSetArrayIndex[] = "QSettings::setArrayIndex";
const char QSettingsSetFallbacksEnabled[] = "QSettings::setFallbacksEnabled";
const char QSettingsStatus[] = "QSettings::status";
const char QSettingsSync[] = "QSettings::sync";
const char QSettingsSetValue[] = "QSettings::setValue";
const char QSettingsValue[] = "QSettings::value";
const char QSettingsOrganizationName[] = "QSettings::organizationName";
const char QSettingsApplicationName[] = "QSettings::applicationName";
const char QAbstractFileEngineAtEnd[] = "QAbstractFileEngine::atEnd";
const char QAbstractFileEngineCaseSensitive[] = "QAbstractFileEngine::caseSensitive";
const char QAbstractFileEngineClose[] = "QAbstractFileEngine::close";
const char QAbstractFileEngineCopy[] = "QAbstractFileEngine::copy";
const char QAbstractFileEngineEntryList[] = "QAbstractFileEngine::entryList";
const char QAbstractFileEngineError[] = "QAbstractFileEngine::error";
const char QAbstractFileEngineErrorString[] = "QAbstractFileEngine::errorString";
const char QAbstractFileEngineFileFlags[] = "QAbstractFileEngine::fileFlags";
const char QAbstractFileEngineFileName[] = "QAbstractFileEngine::fileName";
const char QAbstractFileEngineFlush[] = "QAbstractFileEngine::flush";
const char QAbstractFileEngineHandle[] = "QAbstractFileEngine::handle";
const char QAbstractFileEngineIsRelativePath[] = "QAbstractFileEngine::isRelativePath";
const char QAbstractFileEngineIsSequential[] = "QAbstractFileEngine::isSequential";
const char QAbstractFileEngineLink[] = "QAbstractFileEngine::link";
const char QAbstractFileEngineMkdir[] = "QAbstractFileEngine::mkdir";
const char QAbstractFileEngineOpen[] = "QAbstractFileEngine::open";
const char QAbstractFileEngineOwner[] = "QAbstractFileEngine::owner";
const char QAbstractFileEngineOwnerId[] = "QAbstractFileEngine::ownerId";
const char QAbstractFileEnginePos[] = "QAbstractFileEngine::pos";
const char QAbstractFileEngineRead[] = "QAbstractFileEngine::read";
const char QAbstractFileEngineReadLine[] = "QAbstractFileEngine::readLine";
const char QAbstractFileEngineRemove[] = "QAbstractFileEngine::remove";
const char QAbstractFileEngineRename[] = "QAbstractFileEngine::rename";
const char QAbstractFileEngineRmdir[] = "QAbstractFileEngine::rmdir";
const char QAbstractFileEngineSeek[] = "QAbstractFileEngine::seek";
const char QAbstractFileEngineSetFileName[] = "QAbstractFileEngine::setFileName";
const char QAbstractFileEngineSetPermissions[] = "QAbstractFileEngine::setPermissions";
const char QAbstractFileEngineSetSize[] = "QAbstractFileEngine::setSize";
const char QAbstractFileEngineSize[] = "QAbstractFileEngine::size";
const char QAbstractFileEngineSupportsExtension[] = "QAbstractFileEngine::supportsExtension";
const char QAbstractFileEngineExtension[] = "QAbstractFileEngine::extension";
const char QAbstractFileEngineWrite[] = "QAbstractFileEngine::write";
const char QAbstractFileEngineSyncToDisk[] = "QAbstractFileEngine::syncToDisk";
const char QAbstractFileEngineRenameOverwrite[] = "QAbstractFileEngine::renameOverwrite";
const char QAbstractFileEngineFileTime[] = "QAbstractFileEngine::fileTime";

// Names of the process signals in the "GetQProcessSignals" reply.
const char QProcessSignalBytesWritten[] = "QProcess::bytesWritten";
const char QProcessSignalAboutToClose[] = "QProcess::aboutToClose";
const char QProcessSignalReadChannelFinished[] = "QProcess::readChannelFinished";
const char QProcessSignalError[] = "QProcess::error";
const char QProcessSignalReadyReadStandardOutput[] = "QProcess::readyReadStandardOutput";
const char QProcessSignalReadyReadStandardError[] = "QProcess::readyReadStandardError";
const char QProcessSignalStarted[] = "QProcess::started";
const char QProcessSignalReadyRead[] = "QProcess::readyRead";
const char QProcessSignalStateChanged[] = "QProcess::stateChanged";
const char QProcessSignalFinished[] = "QProcess::finished";

} // namespace Protocol

#endif // KORVEX_PROTOCOL_H
