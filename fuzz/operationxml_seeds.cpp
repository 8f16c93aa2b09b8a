// Writes the seed corpus of operationxml_fuzzer with the operations' own
// writer: operations as the core stores them after an installation (values
// of several types, relocatable paths), and a stored form nested far too
// deep (one file per seed into argv[1]).
#include "fuzzsupport.h"

#include "operations/init.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QCoreApplication>
#include <QDomDocument>

#include <memory>

namespace {

// Creates the operation by name through the factory, fills in arguments and values, and stores its
// toXml() text, so a seed has exactly the form the operation writes itself. Returns false for a
// name the factory can't create, or when the seed can't be written.
bool writeOperation(const QDir &folder, const QString &name, const QString &operationName,
                    const QStringList &arguments, const QVariantMap &values)
{
    const std::unique_ptr<Lumet::UpdateOperation> operation(
        Lumet::UpdateOperationFactory::instance().create(operationName, nullptr));
    if (!operation)
        return false;
    operation->setArguments(arguments);
    // QVariantMap iterates in key order, so the values are set sorted by name whatever order the
    // caller lists them in: "admin" before "component" for the Copy seed.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        operation->setValue(it.key(), it.value());
    // Stored the way the core writes the maintenance data.
    return FuzzSupport::writeSeedFile(folder, name, operation->toXml().toString(1).toUtf8());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Comes before the first create() call, the same order the fuzzer keeps in its own
    // initialisation.
    Korvex::init();
    return FuzzSupport::seedMain(argc, argv, [](const QDir &folder) {
        // Copy and Mkdir are the two operations the fuzzer creates. Mkdir's values mix a bool, a
        // string, a list with non-ASCII text, a nested map and a 64-bit count. The cast in
        // qlonglong(1) << 40 must stay: the result, 1099511627776, doesn't fit a 32-bit int. The
        // && chain stops at the first seed that fails, so later ones are then not written.
        return writeOperation(folder, QStringLiteral("copy.xml"), QStringLiteral("Copy"),
                              { QStringLiteral("@RELOCATABLE_PATH@/a.txt"), QStringLiteral("/tmp/b.txt") },
                              { { QStringLiteral("component"), QStringLiteral("org.launcher") },
                                { QStringLiteral("admin"), false } })
            && writeOperation(folder, QStringLiteral("mkdir.xml"), QStringLiteral("Mkdir"),
                              { QStringLiteral("@RELOCATABLE_PATH@/bin") },
                              { { QStringLiteral("createddir"), QStringLiteral("@RELOCATABLE_PATH@/bin") },
                                { QStringLiteral("uninstall-only"), true },
                                { QStringLiteral("files"),
                                  QStringList{ QStringLiteral("@RELOCATABLE_PATH@/bin/a"),
                                               QStringLiteral(u"b \u00e4") } },
                                { QStringLiteral("sizes"), QVariantMap{ { QStringLiteral("a"), 1 },
                                                                        { QStringLiteral("b"), 2.5 } } },
                                { QStringLiteral("count"), qlonglong(1) << 40 } })
            && FuzzSupport::writeNestedXmlSeed(
                   folder, QStringLiteral("deep.xml"),
                   { QStringLiteral("operation"), QStringLiteral("arguments"), QStringLiteral("argument") },
                   QStringLiteral("x"), FuzzSupport::NestedSeedDepth);
    });
}
