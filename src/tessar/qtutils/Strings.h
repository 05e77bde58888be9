#pragma once

#include <QByteArray>
#include <QString>
#include <QTextCodec>

#include <string>

namespace tessar {
namespace qtutils {

// The framework's narrow strings hold UTF-8: texts, names and file paths alike.
// Every crossing between std::string and QString goes through these two.
inline QString toQString(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

inline std::string toStdString(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A part of a string (what QXmlStreamReader hands out), without copying it to a QString first.
inline std::string toStdString(const QStringRef& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Makes Qt name files in UTF-8 too, so a path reaches the disk as the same
// bytes whether Qt (QDir, QFile) or the standard library opens it. Under a
// non-UTF-8 locale (LANG=C) Qt would otherwise use another local 8-bit encoding.
inline void useUtf8FileNames()
{
    QTextCodec* codec = QTextCodec::codecForLocale();
    if (!codec || codec->mibEnum() != 106) { // 106: UTF-8
        QTextCodec::setCodecForLocale(QTextCodec::codecForMib(106));
    }
}

} // namespace qtutils
} // namespace tessar
