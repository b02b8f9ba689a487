#pragma once

#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>

namespace FHX {

// One entry of the tray window's folder menu: the account's local sync folder
// or a team folder of the server.
class TrayFolderInfo
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString parentPath MEMBER parentPath)
    Q_PROPERTY(QString fullPath MEMBER fullPath)
    Q_PROPERTY(bool isGroupFolder READ isGroupFolder CONSTANT)

public:
    enum Kind {
        SyncFolder = 0,
        GroupFolder = 1,
    };
    Q_ENUM(Kind)

    TrayFolderInfo() = default;
    TrayFolderInfo(const QString &name, const QString &parentPath, const QString &fullPath, Kind kind);

    bool isGroupFolder() const { return kind == GroupFolder; }

    QString name;
    QString parentPath;
    QString fullPath;
    Kind kind = SyncFolder;
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::TrayFolderInfo)
