#pragma once

#include <tessar/widget/WidgetPlugin.h>

#include <QObject>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace notes {

// Free-text notes on the current scenario, kept as notes.txt in its folder.
class NotesPanel : public QWidget {
    Q_OBJECT

public:
    explicit NotesPanel(QWidget* parent = nullptr);

public slots:
    // Shows the notes of the scenario now current (after New or Open).
    void reload();
    // Writes the notes into the current scenario's folder.
    void save();

private:
    QString notesFile() const;

    QLabel* status;
    QPlainTextEdit* text;
    QPushButton* saveButton;
};

// The plug-in that offers the notes panel.
class NotesPanelPlugin : public QObject, public tessar::widget::plugin::WidgetPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TessarWidgetPlugin_iid FILE "notes_panel.json")
    Q_INTERFACES(tessar::widget::plugin::WidgetPlugin)

public:
    ~NotesPanelPlugin() override;

    QWidget* getWidget() override;
    void initialize() override;
    QString getName() override;
    QIcon& getIcon() override;

private:
    QPointer<NotesPanel> panel; // ours until a dock takes it
    QIcon icon;
};

} // namespace notes
