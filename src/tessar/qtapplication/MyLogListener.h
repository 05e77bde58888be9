#pragma once

#include <tessar/logging/LogListener.h>

#include <QPointer>
#include <QTextEdit>

#include <mutex>
#include <string>

namespace tessar {
namespace qtapplication {

// Shows every log record as one plain-text line "LEVEL: [category] message"
// in a text widget (the console dock). Records from other threads reach the
// widget through the GUI thread; the widget keeps a bounded number of lines.
class MyLogListener : public logging::LogListener {
public:
    static const int maximumLines = 5000;

    MyLogListener();
    explicit MyLogListener(QTextEdit* textEdit);

    void setTextEdit(QTextEdit* textEdit);
    QTextEdit* getTextEdit() const;

    void log(const std::string& category, logging::_Level level, const std::string& file, int line,
             const std::string& message) override;
    void detached() override;

    // The console line for a record; empty for a level without a name.
    static QString formatLine(const std::string& category, logging::_Level level,
                              const std::string& message);
    // Appends the text as a new paragraph, literally (never as markup).
    static void appendLine(QTextEdit* textEdit, const QString& line);

private:
    mutable std::mutex mutex; // records arrive on any thread
    QPointer<QTextEdit> textEdit;
};

} // namespace qtapplication
} // namespace tessar
