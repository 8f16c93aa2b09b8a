// Writes the seed corpus of updatesinfo_fuzzer: a few Updates.xml documents
// of the shapes repositories publish, and one nested far too deep (one file
// per seed into argv[1]).
#include "fuzzsupport.h"

namespace {

// Describes one PackageUpdate element. An empty optional string or a false flag leaves its element
// or attribute out altogether, rather than writing an empty one.
struct Package
{
    QString name;
    QString version;
    // Name of another package; written as an attribute of Version, beside the package's own
    // version text.
    QString inheritVersionFrom;
    // Package names separated by commas, written to the document as they stand.
    QString dependencies;
    bool withLicenses = false;
    bool withTranslations = false;
    bool withUpdateFile = false;
};

// Ends each element it starts, so that packages written one after another become siblings. The
// fixed texts are the same for each package; only the fields of the struct vary.
void writePackage(QXmlStreamWriter &xml, const Package &package)
{
    xml.writeStartElement(QStringLiteral("PackageUpdate"));
    xml.writeTextElement(QStringLiteral("Name"), package.name);
    xml.writeTextElement(QStringLiteral("DisplayName"), package.name + QStringLiteral(" component"));
    xml.writeTextElement(QStringLiteral("Description"), QStringLiteral("Installs ") + package.name);
    // Gives the package a second Description element, told from the first by its language, with a
    // character outside ASCII in the text.
    if (package.withTranslations) {
        xml.writeStartElement(QStringLiteral("Description"));
        xml.writeAttribute(QStringLiteral("xml:lang"), QStringLiteral("de_DE"));
        xml.writeCharacters(QStringLiteral(u"Installiert die Komponente \u00e4"));
        xml.writeEndElement();
    }
    // Built by hand because writeTextElement takes no attributes. The attribute must be written
    // before the characters, as text closes the start tag.
    xml.writeStartElement(QStringLiteral("Version"));
    if (!package.inheritVersionFrom.isEmpty())
        xml.writeAttribute(QStringLiteral("inheritVersionFrom"), package.inheritVersionFrom);
    xml.writeCharacters(package.version);
    xml.writeEndElement();
    xml.writeTextElement(QStringLiteral("ReleaseDate"), QStringLiteral("2024-05-17"));
    xml.writeTextElement(QStringLiteral("ReleaseNotes"), QStringLiteral("https://127.0.0.1/notes.html"));
    if (!package.dependencies.isEmpty())
        xml.writeTextElement(QStringLiteral("Dependencies"), package.dependencies);
    xml.writeTextElement(QStringLiteral("Default"), QStringLiteral("true"));
    xml.writeTextElement(QStringLiteral("Script"), QStringLiteral("installscript.qs"));
    if (package.withLicenses) {
        xml.writeStartElement(QStringLiteral("Licenses"));
        // Attributes written after writeEmptyElement still belong to that element, and it needs no
        // end call; the writeEndElement below closes Licenses.
        xml.writeEmptyElement(QStringLiteral("License"));
        xml.writeAttribute(QStringLiteral("name"), QStringLiteral("End User Licence"));
        xml.writeAttribute(QStringLiteral("file"), QStringLiteral("license.txt"));
        xml.writeEndElement();
    }
    if (package.withUpdateFile) {
        xml.writeEmptyElement(QStringLiteral("UpdateFile"));
        xml.writeAttribute(QStringLiteral("CompressedSize"), QStringLiteral("1048576"));
        xml.writeAttribute(QStringLiteral("UncompressedSize"), QStringLiteral("4194304"));
        xml.writeAttribute(QStringLiteral("OS"), QStringLiteral("Any"));
    }
    xml.writeTextElement(QStringLiteral("DownloadableArchives"), QStringLiteral("data.7z,extra.7z"));
    xml.writeTextElement(QStringLiteral("SHA1"), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    xml.writeEndElement();
}

// The lambda holds the list by reference, so it has to run before this call returns. With an empty
// list the document has just the three application elements.
bool writeSeed(const QDir &folder, const QString &name, const QList<Package> &packages)
{
    return FuzzSupport::writeXmlSeed(folder, name, QStringLiteral("Updates"),
                                     [&packages](QXmlStreamWriter &xml) {
        xml.writeTextElement(QStringLiteral("ApplicationName"), QStringLiteral("{AnyApplication}"));
        xml.writeTextElement(QStringLiteral("ApplicationVersion"), QStringLiteral("1.0.0"));
        xml.writeTextElement(QStringLiteral("Checksum"), QStringLiteral("true"));
        for (const Package &package : packages)
            writePackage(xml, package);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    return FuzzSupport::seedMain(argc, argv, [](const QDir &folder) {
        // The values follow the field order of Package, so moving a field there changes what these
        // lines mean. Here the two {} give no inheritVersionFrom attribute and no Dependencies
        // element.
        const Package plain{QStringLiteral("org.launcher"), QStringLiteral("1.0.0-1"), {}, {},
                            false, false, false};
        const Package full{QStringLiteral("org.launcher.client"), QStringLiteral("2.3.1"), {},
                           QStringLiteral("org.launcher"), true, true, true};
        // Names both other packages, so its references resolve only when all three share a
        // document, as in tree.xml. In full.xml the dependency of the single package points at
        // nothing.
        const Package inherited{QStringLiteral("org.launcher.extra"), QStringLiteral("1.0.0-1"),
                                QStringLiteral("org.launcher"),
                                QStringLiteral("org.launcher, org.launcher.client"), false, false,
                                true};
        // Seeds are written in turn until one fails, and the result tells whether all of them were
        // written.
        return writeSeed(folder, QStringLiteral("empty.xml"), {})
            && writeSeed(folder, QStringLiteral("one.xml"), {plain})
            && writeSeed(folder, QStringLiteral("full.xml"), {full})
            && writeSeed(folder, QStringLiteral("tree.xml"), {plain, full, inherited})
            && FuzzSupport::writeNestedXmlSeed(
                   folder, QStringLiteral("deep.xml"),
                   {QStringLiteral("Updates"), QStringLiteral("PackageUpdate"), QStringLiteral("Name")},
                   QStringLiteral("x"), FuzzSupport::NestedSeedDepth);
    });
}
