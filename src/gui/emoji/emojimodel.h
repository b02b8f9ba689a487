#pragma once

#include "emoji/emojicategoriesmodel.h"

#include <QtCore/QObject>
#include <QtCore/QSettings>
#include <QtCore/QVariantList>

namespace FHX {

// What the emoji picker shows: the category tabs, the list of the chosen tab
// and the recently used emoji, which live in the user's settings under
// "Editor/emojis" (most recent first) and are shared by every picker and run.
class EmojiModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList model READ model NOTIFY modelChanged)
    Q_PROPERTY(QAbstractListModel *emojiCategoriesModel READ emojiCategoriesModel CONSTANT)
    Q_PROPERTY(QVariantList history READ history NOTIFY historyChanged)
    Q_PROPERTY(QVariantList people READ people CONSTANT)
    Q_PROPERTY(QVariantList nature READ nature CONSTANT)
    Q_PROPERTY(QVariantList food READ food CONSTANT)
    Q_PROPERTY(QVariantList activity READ activity CONSTANT)
    Q_PROPERTY(QVariantList travel READ travel CONSTANT)
    Q_PROPERTY(QVariantList objects READ objects CONSTANT)
    Q_PROPERTY(QVariantList symbols READ symbols CONSTANT)
    Q_PROPERTY(QVariantList flags READ flags CONSTANT)

public:
    explicit EmojiModel(QObject *parent = nullptr);

    // Read from the settings on every call.
    Q_INVOKABLE QVariantList history() const;
    Q_INVOKABLE void setCategory(const QString &category);
    // Puts the emoji first in the recently used list, removing every entry
    // with the same text, and stores the list.
    Q_INVOKABLE void emojiUsed(const QVariant &modelData);

    QVariantList model() const;
    QAbstractListModel *emojiCategoriesModel();

    QVariantList people() const;
    QVariantList nature() const;
    QVariantList food() const;
    QVariantList activity() const;
    QVariantList travel() const;
    QVariantList objects() const;
    QVariantList symbols() const;
    QVariantList flags() const;

Q_SIGNALS:
    void historyChanged();
    void modelChanged();

private:
    QSettings _settings;
    QString _category = QStringLiteral("history");
    EmojiCategoriesModel _emojiCategoriesModel;
};

} // namespace FHX
