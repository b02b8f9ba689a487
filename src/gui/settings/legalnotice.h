#pragma once

#include <QtWidgets/QDialog>

class QLabel;

namespace FHX {

// The copyright and release details of the client, with clickable links
// whose colours follow the palette.
class LegalNotice : public QDialog
{
    Q_OBJECT

public:
    explicit LegalNotice(QWidget *parent = nullptr);
    ~LegalNotice() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateNoticeText();

    QLabel *_notice;
};

} // namespace FHX
