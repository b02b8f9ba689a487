/*
 * The wizard puts together the pages for adding a folder sync connection and leaves out the remote
 * target page when the theme allows a single sync folder. The rest keeps pages from being cut off:
 * the event filter and the resize handler both set the title format again to make QWizard repeat
 * its layout.
 */
#include "folderwizard/folderwizard.h"

#include "folderwizard/folderwizardlocalpath.h"
#include "folderwizard/folderwizardremotepath.h"
#include "folderwizard/folderwizardselectivesync.h"

#include "config/theme.h"

#include <QtCore/QEvent>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>

namespace FHX {

Q_LOGGING_CATEGORY(lcFolderWizard, "stratovel.gui.wizard", QtInfoMsg)

FolderWizard::FolderWizard(AccountPtr account, QWidget *parent)
    : QWizard(parent)
    , _folderWizardSourcePage(new FolderWizardLocalPath(account))
    , _folderWizardSelectiveSyncPage(new FolderWizardSelectiveSync(account))
{
    setWizardStyle(QWizard::ModernStyle);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // setPage() hands the page to the wizard, which deletes it with itself.
    setPage(Page_Source, _folderWizardSourcePage);
    _folderWizardSourcePage->installEventFilter(this);
    if (!Theme::instance()->singleSyncFolder()) {
        _folderWizardTargetPage = new FolderWizardRemotePath(account);
        setPage(Page_Target, _folderWizardTargetPage);
        _folderWizardTargetPage->installEventFilter(this);
    }
    setPage(Page_SelectiveSync, _folderWizardSelectiveSyncPage);

    setWindowTitle(tr("Add Folder Sync Connection"));
    setOptions(QWizard::CancelButtonOnLeft);
    setButtonText(QWizard::FinishButton, tr("Add Sync Connection"));

    // Cancelling the first folder selection closes the whole wizard as rejected.
    connect(_folderWizardSourcePage, &FolderWizardLocalPath::initialFolderSelectionCanceled, this, &QWizard::reject);
}

FolderWizard::~FolderWizard() = default;

bool FolderWizard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        // Setting the title format again makes the wizard lay itself out anew,
        // so a page that grew is not cut off.
        QTimer::singleShot(0, this, [this] { setTitleFormat(titleFormat()); });
    }
    // The event is only observed here; the page still gets its layout request.
    return QWizard::eventFilter(watched, event);
}

void FolderWizard::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);

    QWizardPage *page = currentPage();
    if (!page) {
        return;
    }
    // Gives -1 for a page whose layout does not tie height to width, and then nothing below
    // happens.
    const int neededHeight = page->heightForWidth(page->width());
    if (page->height() < neededHeight) {
        // A page 400 wide and 300 high that needs 340 gets a minimum height of 340. Once it has
        // that height the test above fails, so the new layout does not keep triggering itself.
        page->setMinimumSize(page->minimumSizeHint().width(), neededHeight);
        setTitleFormat(titleFormat());
    }
}

} // namespace FHX
