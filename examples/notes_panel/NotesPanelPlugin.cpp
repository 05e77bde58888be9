/*
 * Keeps free-text notes beside the current scenario in a dockable panel. Each reload or save
 * recomputes the path of notes.txt from the scenario's name and the core configuration's scenario
 * path, so both follow whichever scenario is current. The plug-in creates the panel lazily and
 * connects the shell's synchronizeWidgets signal to reload.
 */
#include "NotesPanelPlugin.h"

#include <tessar/application/Application.h>
#include <tessar/utils/CoreConfiguration.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

namespace notes {

NotesPanel::NotesPanel(QWidget* parent)
    : QWidget(parent),
      status(new QLabel),
      text(new QPlainTextEdit),
      saveButton(new QPushButton(tr("Save notes")))
{
    setObjectName("notesPanel");
    text->setObjectName("notesText");
    saveButton->setObjectName("saveNotes");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status);
    layout->addWidget(text);
    layout->addWidget(saveButton);
    connect(saveButton, &QPushButton::clicked, this, &NotesPanel::save);
    reload();
}

QString NotesPanel::notesFile() const
{
    const std::string& scenario = tessar::application::Application::instance()->getScenarioName();
    // An unsaved scenario has no name and so no folder, and the empty path tells reload and save
    // to stay off.
    if (scenario.empty()) {
        return QString();
    }
    const std::string folder = tessar::utility::CoreConfiguration::getScenarioPath() + scenario;
    return QString::fromStdString(folder) + "/notes.txt";
}

void NotesPanel::reload()
{
    const QString file = notesFile();
    saveButton->setEnabled(!file.isEmpty());
    if (file.isEmpty()) {
        status->setText(tr("Save the scenario to keep notes with it."));
        text->clear();
        return;
    }
    QFile notes(file);
    // A missing or unreadable file shows an empty editor, as for a scenario without notes.
    text->setPlainText(notes.open(QIODevice::ReadOnly) ? QString::fromUtf8(notes.readAll()) : QString());
    status->setText(tr("Notes of %1").arg(QDir(file).dirName()));
}

void NotesPanel::save()
{
    const QString file = notesFile();
    QSaveFile notes(file);
    // QSaveFile replaces the file only on commit, so a failed write leaves the previous notes
    // intact; the empty-path test comes first, so nothing is opened without a scenario.
    if (file.isEmpty() || !notes.open(QIODevice::WriteOnly) || notes.write(text->toPlainText().toUtf8()) < 0 ||
        !notes.commit()) {
        status->setText(tr("Cannot save the notes: %1").arg(file.isEmpty() ? tr("no scenario") : notes.errorString()));
        return;
    }
    status->setText(tr("Notes saved."));
}

NotesPanelPlugin::~NotesPanelPlugin()
{
    // A docked panel is deleted by its parent, and a deleted one has already nulled the QPointer,
    // so only a panel never handed out is deleted here.
    if (panel && !panel->parent()) {
        delete panel.data();
    }
}

QWidget* NotesPanelPlugin::getWidget()
{
    if (!panel) {
        panel = new NotesPanel;
    }
    return panel;
}

// getWidget creates the panel if needed, and UniqueConnection keeps a repeated initialize from
// connecting reload twice.
void NotesPanelPlugin::initialize()
{
    // The shell announces New and Open; the panel then shows that scenario's notes.
    QObject::connect(qApp, SIGNAL(synchronizeWidgets()), getWidget(), SLOT(reload()), Qt::UniqueConnection);
}

QString NotesPanelPlugin::getName()
{
    return QStringLiteral("Notes");
}

QIcon& NotesPanelPlugin::getIcon()
{
    if (icon.isNull()) {
        // Any of the shell's compiled-in icons may be used by path.
        icon = QIcon(":/assets/visualizers/images/icons/pictoset_silk/icons/note.png");
    }
    return icon;
}

} // namespace notes
