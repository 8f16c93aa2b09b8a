/*
 * Builds the about box once, in the constructor: centred heading labels on top and a scrollable
 * text of licence notices below. The notices come from a fixed table that is turned into one line
 * of HTML per library and given to the text browser in a single insert. Nothing is kept in
 * members; Qt's parent ownership frees the widgets with the dialog.
 */
#include "ui/aboutdialog.h"

#include "core/constants.h"
#include "ui/windowfit.h"
#include "ui/windowutils.h"

#include <QLabel>
#include <QStringList>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

struct Notice
{
    const char *name;
    const char *url;
    const char *copyright;
};

// The libraries the launcher program links, directly or through Qt.
const Notice notices[] = {
    { "Qt", "https://www.qt.io/", "Copyright (C) The Qt Company Ltd. and other contributors." },
    { "Protocol Buffers", "https://github.com/protocolbuffers/protobuf", "Copyright 2008 Google Inc." },
    { "OpenSSL", "https://www.openssl.org/", "Copyright (c) 1998-2023 The OpenSSL Project Authors." },
    { "zlib", "https://zlib.net/", "Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler." },
    { "libxcb", "https://xcb.freedesktop.org/", "Copyright (C) 2001-2006 Bart Massey, Jamey Sharp, and Josh Triplett." },
    { "libpng", "http://www.libpng.org/pub/png/libpng.html",
      "Copyright (c) 1995-2022 The PNG Reference Library Authors." },
    { "FreeType", "https://freetype.org/", "Copyright (C) 1996-2022 David Turner, Robert Wilhelm, and Werner Lemberg." },
    { "HarfBuzz", "https://harfbuzz.github.io/", "Copyright (C) 2006-2022 The HarfBuzz authors." },
    { "ICU", "https://icu.unicode.org/", "Copyright (C) 2016 and later Unicode, Inc. and others." },
    { "PCRE2", "https://www.pcre.org/", "Copyright (c) 1997-2022 University of Cambridge." },
};

QLabel *centredLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto *layout = new QVBoxLayout(this);
    layout->setMargin(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(centredLabel(QLatin1String("<h1>") + tr("Orvan Launcher") + QLatin1String("</h1>"), this));
    layout->addWidget(centredLabel(tr("Version %1").arg(Launcher::buildNumber), this));
    // QT_VERSION_STR is fixed at compile time, so this is the Qt of the build, not one found at
    // run time.
    layout->addWidget(centredLabel(QStringLiteral("Qt %1").arg(QLatin1String(QT_VERSION_STR)), this));

    QStringList lines;
    for (const Notice &notice : notices) {
        // The three-argument arg() fills all places in one pass, so a percent sign in an address
        // can't be mistaken for a place marker.
        lines.append(QStringLiteral("<a href=\"%1\">%2</a> %3")
                             .arg(QLatin1String(notice.url), QLatin1String(notice.name),
                                  QString::fromLatin1(notice.copyright).toHtmlEscaped()));
    }
    auto *browser = new QTextBrowser(this);
    // Without this a click would make the widget try to load the address as its own document.
    browser->setOpenExternalLinks(true);
    browser->insertHtml(tr("The Orvan Launcher includes Free or Open Source Software from a number of sources, "
                           "including:")
                        + QLatin1String("<br><br>") + lines.join(QLatin1String("<br>")));
    // The insert leaves the cursor behind the last notice; moving it back shows the list from its
    // top.
    browser->moveCursor(QTextCursor::Start);
    layout->addWidget(browser);

    setMinimumSize(300, 300);
    keepFittingLayout(this);
    removeWindowDropShadow(this);
}
