// Feeds arbitrary bytes, as the XML text of a stored operation, to the
// operation reader the way the maintenance tool restores the operations of
// its data file, and writes back what was read. Damaged text may only make
// the read fail, never crash or hang.
#include "fuzzsupport.h"

#include "operations/init.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QCoreApplication>
#include <QDomDocument>

#include <memory>

// A stored value with a damaged count makes Qt's variant decoder ask for an
// impossible amount of memory. In a release build that is a std::bad_alloc,
// which the reader handles; the sanitizer has to let the allocation fail
// the same way instead of stopping at it.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    Korvex::init();
    FuzzSupport::quietMessages(); // after init, which installs its own handler
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    // Copy writes a form of its own; Mkdir is one of those that keep the base's.
    for (const char *name : { "Copy", "Mkdir" }) {
        const std::unique_ptr<Lumet::UpdateOperation> operation(
            Lumet::UpdateOperationFactory::instance().create(QLatin1String(name), nullptr));
        if (operation && operation->fromXml(xml))
            (void)operation->toXml().toString(1);
    }
    return 0;
}
