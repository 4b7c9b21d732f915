/*
 * Reads product and version texts from a JSON resource embedded in the program. The first
 * translation entry, a hexadecimal string, is turned into the key of the string table to read, and
 * each step that finds nothing leaves the default texts in place.
 */
#include "app/AboutVersion.h"

#include "platform/qt/QtUi.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace orvek::app {

QString StringTableKey(quint32 translation) {
    const quint32 language = translation & 0xFFFFu;
    // Padding keeps the key at eight digits even for small halves: 0x00000409 gives "04090000".
    const quint32 codePage = translation >> 16;
    return QStringLiteral("%1%2")
        .arg(language, 4, 16, QLatin1Char('0'))
        .arg(codePage, 4, 16, QLatin1Char('0'))
        .toUpper();
}

VersionStrings ParseVersionResource(const QByteArray& resource) {
    VersionStrings out{kVersionNotInFile, kProductNotInFile};
    // Bytes that are not valid JSON give an empty object, so the lookups below find nothing and
    // the defaults are returned.
    const QJsonObject root = QJsonDocument::fromJson(resource).object();
    const QJsonArray translations = root.value(QStringLiteral("VarFileInfo"))
                                        .toObject()
                                        .value(QStringLiteral("Translation"))
                                        .toArray();
    if (translations.isEmpty())
        return out;
    bool ok = false;
    // An entry written as a JSON number yields an empty string here, and the conversion then
    // fails.
    const quint32 first = translations.first().toString().toUInt(&ok, 16);
    if (!ok)
        return out;
    const QJsonObject table = root.value(QStringLiteral("StringFileInfo"))
                                  .toObject()
                                  .value(StringTableKey(first))
                                  .toObject();
    const QJsonValue version = table.value(QStringLiteral("FileVersion"));
    const QJsonValue product = table.value(QStringLiteral("ProductName"));
    // Each text is tested by itself, so one that is missing does not cost the other.
    if (version.isString())
        out.version = FromQString(version.toString());
    if (product.isString())
        out.product = FromQString(product.toString());
    return out;
}

qint64 EmbeddedVersionSize() {
    return QFileInfo(QString::fromLatin1(kVersionResource)).size();
}

QByteArray EmbeddedVersionResource() {
    QFile file(QString::fromLatin1(kVersionResource));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace orvek::app
