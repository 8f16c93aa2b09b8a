#ifndef KORVEX_VERBOSEWRITERADMINOUTPUT_H
#define KORVEX_VERBOSEWRITERADMINOUTPUT_H

#include "foundation/loggingutils.h"

namespace Korvex {

class PackageManagerCore;

// Writes the log file through the elevated server, for a log that the plain
// output could not write.
class VerboseWriterAdminOutput : public VerboseWriterOutput
{
public:
    explicit VerboseWriterAdminOutput(PackageManagerCore *core)
        : m_core(core)
    {
    }

    // False when the rights cannot be gained or the file cannot be opened;
    // never throws.
    bool write(const QString &fileName, QIODevice::OpenMode openMode,
               const QByteArray &data) override;

private:
    PackageManagerCore *m_core;
};

} // namespace Korvex

#endif // KORVEX_VERBOSEWRITERADMINOUTPUT_H
