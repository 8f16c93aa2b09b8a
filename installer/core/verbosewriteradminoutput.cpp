/*
 * Writes data to a file through the remote file engine, gaining admin rights first if the remote
 * client is not active. Rights gained here are dropped again after the write, while a session that
 * was already active is left as it was.
 */
#include "core/verbosewriteradminoutput.h"

#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "remote/remoteclient.h"
#include "remote/remotefileengine.h"

namespace Korvex {

bool VerboseWriterAdminOutput::write(const QString &fileName, QIODevice::OpenMode openMode,
                                     const QByteArray &data)
{
    bool gainedAdminRights = false;
    if (!RemoteClient::instance()->isActive()) {
        try {
            m_core->gainAdminRights();
        } catch (const Error &) {
            // Called while the core goes away: a refused elevation only means
            // the log is not written.
            return false;
        }
        gainedAdminRights = true;
    }

    bool written = false;
    {
        // The inner scope destroys the engine before the rights are dropped.
        RemoteFileEngine file;
        file.setFileName(fileName);
        if (file.open(openMode)) {
            // A short write counts as a failure.
            written = file.write(data.constData(), data.size()) == data.size();
            file.close();
        }
    }

    if (gainedAdminRights)
        m_core->dropAdminRights();
    return written;
}

} // namespace Korvex
