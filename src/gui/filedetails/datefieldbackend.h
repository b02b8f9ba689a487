#pragma once

#include <QtCore/QDate>
#include <QtCore/QObject>
#include <QtCore/QString>

namespace FHX::Quick {

// The back end of the date field of the sharing pages: one date with optional
// bounds, as dates and as milliseconds of midnight UTC, shown and read in the
// user's short date format with a four-digit year.
class DateFieldBackend : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QDate date READ date WRITE setDate NOTIFY dateChanged)
    Q_PROPERTY(qlonglong dateMsecs READ dateMsecs WRITE setDateMsecs NOTIFY dateMsecsChanged)
    Q_PROPERTY(QString dateString READ dateString WRITE setDateString NOTIFY dateStringChanged)
    Q_PROPERTY(QDate minimumDate READ minimumDate WRITE setMinimumDate NOTIFY minimumDateChanged)
    Q_PROPERTY(qlonglong minimumDateMsecs READ minimumDateMsecs WRITE setMinimumDateMsecs NOTIFY minimumDateMsecsChanged)
    Q_PROPERTY(QDate maximumDate READ maximumDate WRITE setMaximumDate NOTIFY maximumDateChanged)
    Q_PROPERTY(qlonglong maximumDateMsecs READ maximumDateMsecs WRITE setMaximumDateMsecs NOTIFY maximumDateMsecsChanged)
    Q_PROPERTY(bool validDate READ validDate NOTIFY validDateChanged)

public:
    explicit DateFieldBackend(QObject *parent = nullptr);
    // With the short date format given instead of the system's.
    DateFieldBackend(const QString &shortDateFormat, QObject *parent);

    QDate date() const { return _date; }
    qlonglong dateMsecs() const;
    QString dateString() const;
    QDate minimumDate() const { return _minimumDate; }
    qlonglong minimumDateMsecs() const;
    QDate maximumDate() const { return _maximumDate; }
    qlonglong maximumDateMsecs() const;
    bool validDate() const;

    QString dateFormat() const { return _dateFormat; }
    QString leadingZeroDateFormat() const { return _leadingZeroDateFormat; }

public Q_SLOTS:
    void setDate(const QDate &date);
    void setDateMsecs(qlonglong dateMsecs);
    void setDateString(const QString &dateString);
    void setMinimumDate(const QDate &minimumDate);
    void setMinimumDateMsecs(qlonglong minimumDateMsecs);
    void setMaximumDate(const QDate &maximumDate);
    void setMaximumDateMsecs(qlonglong maximumDateMsecs);

Q_SIGNALS:
    void dateChanged();
    void dateMsecsChanged();
    void dateStringChanged();
    void minimumDateChanged();
    void minimumDateMsecsChanged();
    void maximumDateChanged();
    void maximumDateMsecsChanged();
    void validDateChanged();

private:
    static qlonglong msecsOf(const QDate &date);
    static QDate utcDateOf(qlonglong msecs);

    QDate _date = QDate::currentDate();
    QDate _minimumDate;
    QDate _maximumDate;
    QString _dateFormat;
    QString _leadingZeroDateFormat;
};

} // namespace FHX::Quick
