// Writes the seed corpus of config_fuzzer: installer configuration files
// (config.xml) of the shapes installers ship, and one nested far too deep
// inside a value, one file per seed into argv[1].
#include "fuzzsupport.h"

namespace {

using Body = std::function<void(QXmlStreamWriter &)>;

// Name and Version are the two elements every configuration must have.
bool writeSeed(const QDir &folder, const QString &name, const Body &body)
{
    // The callback holds only a reference to body, so it may run during this call but not be kept
    // for later. The value returned here is the sole sign of failure, and writeSeeds acts on it.
    return FuzzSupport::writeXmlSeed(folder, name, QStringLiteral("Installer"),
                                     [&body](QXmlStreamWriter &xml) {
        xml.writeTextElement(QStringLiteral("Name"), QStringLiteral("Orvan Online"));
        xml.writeTextElement(QStringLiteral("Version"), QStringLiteral("1.0.0"));
        // Runs after Name and Version, so whatever the body writes becomes their later siblings.
        // Elements it starts must be ended by it too, or the nesting of the rest of the file
        // shifts.
        body(xml);
    });
}

// Writes one complete element at the writer's current position and leaves the depth as it found
// it. The caller opens the enclosing list first and closes it afterwards.
void repository(QXmlStreamWriter &xml, const QString &url, bool withLogin)
{
    xml.writeStartElement(QStringLiteral("Repository"));
    xml.writeTextElement(QStringLiteral("Url"), url);
    xml.writeTextElement(QStringLiteral("Enabled"), QStringLiteral("1"));
    xml.writeTextElement(QStringLiteral("DisplayName"), QStringLiteral("Main repository"));
    // The login is written as a pair or left out entirely: with it a Repository has five children,
    // without it three.
    if (withLogin) {
        xml.writeTextElement(QStringLiteral("Username"), QStringLiteral("user"));
        xml.writeTextElement(QStringLiteral("Password"), QStringLiteral("not-a-secret"));
    }
    xml.writeEndElement();
}

// The seeds are joined by &&, so the first one that fails stops the rest and makes the result
// false. The last, deep.xml, does not go through writeSeed and so does not get the Name and
// Version written there.
bool writeSeeds(const QDir &folder)
{
    // The empty body leaves a file with just the two elements that writeSeed adds.
    return writeSeed(folder, QStringLiteral("minimal.xml"), [](QXmlStreamWriter &) {})
        && writeSeed(folder, QStringLiteral("wizard.xml"), [](QXmlStreamWriter &xml) {
               xml.writeTextElement(QStringLiteral("Title"), QStringLiteral("Orvan Online Setup"));
               xml.writeTextElement(QStringLiteral("Publisher"), QStringLiteral("Telvar"));
               xml.writeTextElement(QStringLiteral("ProductUrl"), QStringLiteral("https://127.0.0.1/"));
               // The writer does not expand the names between @ signs; they reach the seed
               // literally, for the reader to deal with.
               xml.writeTextElement(QStringLiteral("TargetDir"), QStringLiteral("@ApplicationsDir@/Orvan"));
               xml.writeTextElement(QStringLiteral("AdminTargetDir"), QStringLiteral("@RootDir@/Orvan"));
               xml.writeTextElement(QStringLiteral("StartMenuDir"), QStringLiteral("Orvan Online"));
               xml.writeTextElement(QStringLiteral("MaintenanceToolName"), QStringLiteral("maintenancetool"));
               xml.writeTextElement(QStringLiteral("MaintenanceToolIniFile"), QStringLiteral("maintenancetool.ini"));
               xml.writeTextElement(QStringLiteral("WizardStyle"), QStringLiteral("Modern"));
               xml.writeTextElement(QStringLiteral("WizardDefaultWidth"), QStringLiteral("640"));
               xml.writeTextElement(QStringLiteral("WizardDefaultHeight"), QStringLiteral("480"));
               xml.writeTextElement(QStringLiteral("AllowSpaceInPath"), QStringLiteral("true"));
               xml.writeTextElement(QStringLiteral("ControlScript"), QStringLiteral("controller.qs"));
               xml.writeTextElement(QStringLiteral("RunProgram"), QStringLiteral("@TargetDir@/orvanlauncher.exe"));
               // A list is a parent with repeated children of one name. It has to be ended before
               // Translations starts, otherwise that list would land inside this one.
               xml.writeStartElement(QStringLiteral("RunProgramArguments"));
               xml.writeTextElement(QStringLiteral("Argument"), QStringLiteral("--first-run"));
               xml.writeTextElement(QStringLiteral("Argument"), QStringLiteral("--region=eu"));
               xml.writeEndElement();
               xml.writeStartElement(QStringLiteral("Translations"));
               xml.writeTextElement(QStringLiteral("Translation"), QStringLiteral("de.qm"));
               xml.writeTextElement(QStringLiteral("Translation"), QStringLiteral("fr.qm"));
               xml.writeEndElement();
           })
        && writeSeed(folder, QStringLiteral("repositories.xml"), [](QXmlStreamWriter &xml) {
               xml.writeStartElement(QStringLiteral("RemoteRepositories"));
               repository(xml, QStringLiteral("https://127.0.0.1:8443/repository"), true);
               repository(xml, QStringLiteral("file:///srv/repository"), false);
               xml.writeEndElement();
               xml.writeStartElement(QStringLiteral("RepositoryCategories"));
               xml.writeTextElement(QStringLiteral("RepositoryCategoryDisplayname"), QStringLiteral("Archive"));
               // The same element name as the top-level list, but one level deeper and with text
               // children of its own ahead of the Repository. This DisplayName belongs to the
               // list; repository() writes another inside its element.
               xml.writeStartElement(QStringLiteral("RemoteRepositories"));
               xml.writeTextElement(QStringLiteral("DisplayName"), QStringLiteral("Older builds"));
               xml.writeTextElement(QStringLiteral("Preselected"), QStringLiteral("true"));
               xml.writeTextElement(QStringLiteral("Tooltip"), QStringLiteral("Builds kept for testing"));
               repository(xml, QStringLiteral("https://127.0.0.1:8443/archive"), false);
               // Ends the inner RemoteRepositories; the next call ends RepositoryCategories. Both
               // are needed to get back to the level of Name and Version.
               xml.writeEndElement();
               xml.writeEndElement();
           })
        && FuzzSupport::writeNestedXmlSeed(
               folder, QStringLiteral("deep.xml"),
               {QStringLiteral("Installer"), QStringLiteral("Title")}, QStringLiteral("x"),
               FuzzSupport::NestedSeedDepth);
}

} // namespace

int main(int argc, char *argv[])
{
    // writeSeeds is passed as a function, not called here: seedMain supplies the folder, and its
    // result becomes the exit status.
    return FuzzSupport::seedMain(argc, argv, writeSeeds);
}
