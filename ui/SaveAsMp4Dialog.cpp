/*
 * Shows a list of files being copied by a save job, one row for each job entry, and lets the user
 * stop the job or reveal a finished copy. The constructor builds the window, settles which
 * existing copies may be replaced, connects the job's signals and only then starts it. From there
 * the job drives the window: each change redraws one row from its entry, and the end of the job
 * fills in the summary. Rows and entries share one index, which the whole class relies on.
 */
#include "SaveAsMp4Dialog.h"

#include "DialogTexts.h"
#include "TimeFormat.h"

#include "Interaction.h"

#include <cmath>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace tavimo {

namespace {

// The keys used by the text() calls below, with their English wording. %1 and %2 are filled from
// the arguments in the order given, so a changed text must keep its places.
const QList<std::pair<QString, QString>> EnglishTexts = {
    {QStringLiteral("save.title"), QStringLiteral("Save as MP4")},
    {QStringLiteral("save.file"), QStringLiteral("File")},
    {QStringLiteral("save.status"), QStringLiteral("Status")},
    {QStringLiteral("save.waiting"), QStringLiteral("Waiting")},
    {QStringLiteral("save.saving"), QStringLiteral("Saving...")},
    {QStringLiteral("save.timeLeft"), QStringLiteral("%1 left")},
    {QStringLiteral("save.saved"), QStringLiteral("Saved as %1")},
    {QStringLiteral("save.savedMatroska"), QStringLiteral("Saved as %1: MP4 cannot hold %2")},
    {QStringLiteral("save.skipped"), QStringLiteral("Not saved: %1 exists")},
    {QStringLiteral("save.failed"), QStringLiteral("Not saved: %1")},
    {QStringLiteral("save.cancelled"), QStringLiteral("Cancelled")},
    {QStringLiteral("save.replace"), QStringLiteral("%1 exists already. Replace it?")},
    {QStringLiteral("save.show"), QStringLiteral("Show in file manager")},
    {QStringLiteral("save.done"), QStringLiteral("Saved: %1 of %2")},
    {QStringLiteral("dialog.cancel"), QStringLiteral("Cancel")},
    {QStringLiteral("dialog.close"), QStringLiteral("Close")},
};

// The order must match the header labels and the three strings each row is created with in the
// constructor.
enum Column
{
    FileColumn,
    ProgressColumn,
    StatusColumn,
};

// The height of `text` wrapped to `width` pixels as the style wraps the texts of a view's items: at
// word boundaries, inside a word only where it is wider than a line.
int wrappedHeight(const QFont& font, const QString& text, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    // A line has a height only once its width is set, and the next line starts where that width
    // made this one end. An invalid line means that the text is used up.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += line.height();
    }
    layout.endLayout();
    // Rounded up, so that a fraction of a pixel does not cut the last line.
    return int(std::ceil(height));
}

// Rows as tall as their wrapped texts need at the columns' widths now (a tree view asks its
// delegate without the column's width, so it would keep every row one line high).
class WrappingDelegate final : public QStyledItemDelegate
{
public:
    // The view does not take ownership of a delegate set on it; making the view the parent ties
    // the delegate's life to it.
    explicit WrappingDelegate(QTreeWidget* view) : QStyledItemDelegate(view), m_view(view) {}

    // Starts from the style's own size and only ever makes it taller. With a column of 200 pixels
    // and a margin of 3, the text is wrapped to 194; if that takes 48 pixels, the row asks for at
    // least 54.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        // The style's margins around an item's text.
        const int margin = m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1;
        const int width = m_view->header()->sectionSize(index.column()) - 2 * margin;
        // A column narrower than its margins leaves no width to wrap to, so the style's size
        // stands.
        if (width > 0 && !text.isEmpty())
            size.setHeight(std::max(size.height(), wrappedHeight(option.font, text, width) + 2 * margin));
        return size;
    }

private:
    QTreeWidget* m_view;
};


} // namespace

const QList<std::pair<QString, QString>>& SaveAsMp4Dialog::texts()
{
    return EnglishTexts;
}

// m_texts may be an empty function, the constructor's default, so the English table is handed over
// along with it.
QString SaveAsMp4Dialog::text(const QString& key, const QStringList& args) const
{
    return dialogText(m_texts, EnglishTexts, key, args);
}

void SaveAsMp4Dialog::revealInFileManager(const QString& path)
{
    // The desktop's file manager opens the folder with the file selected; without one on the bus,
    // the folder opens as the desktop opens folders.
    QDBusInterface manager(QStringLiteral("org.freedesktop.FileManager1"),
                           QStringLiteral("/org/freedesktop/FileManager1"),
                           QStringLiteral("org.freedesktop.FileManager1"));
    if (manager.isValid()) {
        // The call blocks until the file manager answers, so the wait is limited to three seconds.
        // An error or a timeout falls through to opening the folder.
        manager.setTimeout(3000);
        const QDBusMessage reply = manager.call(QStringLiteral("ShowItems"),
                                                QStringList{QUrl::fromLocalFile(path).toString()}, QString());
        if (reply.type() == QDBusMessage::ReplyMessage)
            return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// `interaction` is kept by reference and must outlive the dialog. The questions about existing
// copies are asked from in here, so the constructor returns only after the user has answered them
// all, and the job is already started by then.
SaveAsMp4Dialog::SaveAsMp4Dialog(const QStringList& paths, Interaction& interaction, Texts texts,
                                 QWidget* parent)
    : QDialog(parent), m_job(paths), m_interaction(interaction), m_texts(std::move(texts)),
      m_reveal(&SaveAsMp4Dialog::revealInFileManager)
{
    setWindowTitle(text(QStringLiteral("save.title")));
    resize(640, 300);
    auto* layout = new QVBoxLayout(this);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("files"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({text(QStringLiteral("save.file")), QString(), text(QStringLiteral("save.status"))});
    // The progress column keeps its 140 pixels while names and states share the rest equally, so
    // both gain room when the window is widened.
    m_list->header()->setSectionResizeMode(FileColumn, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(ProgressColumn, QHeaderView::Fixed);
    m_list->header()->resizeSection(ProgressColumn, 140);
    m_list->header()->setSectionResizeMode(StatusColumn, QHeaderView::Stretch);
    m_list->header()->setStretchLastSection(true);
    // A reason is read in full: long ones wrap onto more lines of their row, and a name too long
    // for a line loses its middle, never its end.
    m_list->setWordWrap(true);
    // With uniform heights the view would measure one row and use its height for all, and the
    // delegate's taller rows would be lost.
    m_list->setUniformRowHeights(false);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setItemDelegate(new WrappingDelegate(m_list));
    // Row heights depend on the column widths, so each width change needs a new layout; otherwise
    // rows would keep the height of the old wrapping.
    connect(m_list->header(), &QHeaderView::sectionResized, m_list, [this] { m_list->doItemsLayout(); });
    layout->addWidget(m_list, 1);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);

    auto* buttons = new QDialogButtonBox(this);
    m_show = buttons->addButton(text(QStringLiteral("save.show")), QDialogButtonBox::ActionRole);
    m_show->setObjectName(QStringLiteral("show"));
    m_show->setEnabled(false);
    // Cancel and Close have the same role, but the button box's own rejected signal is not
    // connected. Each button is wired by itself below: Cancel stops the job and leaves the window
    // open with its results, Close also shuts it.
    m_cancel = buttons->addButton(text(QStringLiteral("dialog.cancel")), QDialogButtonBox::RejectRole);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    QPushButton* close = buttons->addButton(text(QStringLiteral("dialog.close")), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    layout->addWidget(buttons);
    connect(m_show, &QPushButton::clicked, this, &SaveAsMp4Dialog::revealSelected);
    connect(m_cancel, &QPushButton::clicked, this, &SaveAsMp4Dialog::cancel);
    connect(close, &QPushButton::clicked, this, &SaveAsMp4Dialog::reject);
    // Covers a change of selection; showEntry() covers the other case, a selected row whose state
    // changes.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_show->setEnabled(!selectedCopy().isEmpty()); });

    // Rows are added in entry order, which makes a row's index its entry's index. Sorting the list
    // or inserting other rows would break showEntry() and selectedCopy().
    for (int i = 0; i < m_job.entries().size(); ++i) {
        const FlvSaveJob::Entry& entry = m_job.entries().at(i);
        auto* item = new QTreeWidgetItem(m_list, {QFileInfo(entry.source).fileName(), QString(), QString()});
        item->setToolTip(FileColumn, QDir::toNativeSeparators(entry.source));
        auto* bar = new QProgressBar(m_list);
        // Steps of a tenth of a percent: a progress of 0.425 puts the bar at 425.
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        // The view owns the bar from here on. showEntry() casts this column's widget back to a
        // progress bar unchecked, so nothing else may be placed there.
        m_list->setItemWidget(item, ProgressColumn, bar);
        // Nothing the user saved is replaced unasked.
        if (QFileInfo::exists(entry.target))
            m_job.setOverwrite(i, m_interaction.showMessage(
                                      text(QStringLiteral("save.replace"),
                                           {QDir::toNativeSeparators(entry.target)}),
                                      Interaction::MessageKind::Confirmation, Interaction::Buttons::YesNo));
        showEntry(i);
    }
    // Connected after the rows exist and before the job starts, so no change is missed and none
    // arrives for a row not yet made.
    connect(&m_job, &FlvSaveJob::changed, this, &SaveAsMp4Dialog::showEntry);
    // With three files of which the second was skipped, saved ends at 2 and last at 2: the summary
    // counts 2 of 3 and the third row is selected.
    connect(&m_job, &FlvSaveJob::finished, this, [this] {
        m_cancel->setEnabled(false);
        int saved = 0;
        int last = -1;
        for (int i = 0; i < m_job.entries().size(); ++i)
            if (m_job.entries().at(i).state == FlvSaveJob::State::Saved) {
                ++saved;
                last = i;
            }
        m_summary->setText(text(QStringLiteral("save.done"),
                                {QString::number(saved), QString::number(m_job.entries().size())}));
        // Selecting the last saved copy enables the show button through itemSelectionChanged. A
        // selection the user made meanwhile is left alone.
        if (last >= 0 && m_list->selectedItems().isEmpty())
            m_list->topLevelItem(last)->setSelected(true);
        // Sent last, so a listener finds the summary and the selection up to date.
        emit finished();
    });
    m_job.start();
}

SaveAsMp4Dialog::~SaveAsMp4Dialog() = default;

void SaveAsMp4Dialog::cancel()
{
    m_job.cancel();
}

// Escape and the window's close button end up here as well as Close, so none of them leaves the
// job running behind a closed window.
void SaveAsMp4Dialog::reject()
{
    cancel();
    QDialog::reject();
}

// Redraws the whole row from its entry, so it can be called at any time and as often as needed;
// the constructor uses it for the first display too.
void SaveAsMp4Dialog::showEntry(int index)
{
    // Null for an index without a row.
    QTreeWidgetItem* item = m_list->topLevelItem(index);
    if (!item)
        return;
    const FlvSaveJob::Entry& entry = m_job.entries().at(index);
    auto* bar = static_cast<QProgressBar*>(m_list->itemWidget(item, ProgressColumn));
    bar->setValue(int(entry.progress * 1000));
    QString status;
    switch (entry.state) {
    case FlvSaveJob::State::Waiting:
        status = text(QStringLiteral("save.waiting"));
        break;
    case FlvSaveJob::State::Saving:
        // A negative value means that there is no estimate yet.
        status = entry.secondsLeft >= 0 ? text(QStringLiteral("save.timeLeft"), {shortClock(entry.secondsLeft)})
                                        : text(QStringLiteral("save.saving"));
        break;
    case FlvSaveJob::State::Saved:
        // The name comes from `written`, not `target`: streams that MP4 cannot hold lead to a
        // Matroska file instead, and the text then names them.
        status =
            entry.mp4Misfits.isEmpty()
                ? text(QStringLiteral("save.saved"), {QFileInfo(entry.written).fileName()})
                : text(QStringLiteral("save.savedMatroska"),
                       {QFileInfo(entry.written).fileName(), entry.mp4Misfits.join(QStringLiteral(", "))});
        break;
    case FlvSaveJob::State::Skipped:
        status = text(QStringLiteral("save.skipped"), {QFileInfo(entry.target).fileName()});
        break;
    case FlvSaveJob::State::Failed:
        status = text(QStringLiteral("save.failed"), {entry.error});
        break;
    case FlvSaveJob::State::Cancelled:
        status = text(QStringLiteral("save.cancelled"));
        // Takes back the value set above, since a cancelled copy leaves nothing that a part-filled
        // bar could stand for.
        bar->setValue(0);
        break;
    }
    item->setText(StatusColumn, status);
    // The remuxer's own sentences on what it changed, in full where the line is too short.
    QStringList tip = {status};
    tip += entry.notes;
    item->setToolTip(StatusColumn, tip.join(u'\n'));
    // A row selected while it was waiting gets a copy to show once it is saved, without any change
    // of selection.
    if (item->isSelected())
        m_show->setEnabled(!selectedCopy().isEmpty());
}

// The path of the selected row's finished copy, empty without a selection or in any other state.
// Callers use emptiness as the test for whether there is something to reveal.
QString SaveAsMp4Dialog::selectedCopy() const
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return {};
    const int index = m_list->indexOfTopLevelItem(selected.first());
    const FlvSaveJob::Entry& entry = m_job.entries().at(index);
    return entry.state == FlvSaveJob::State::Saved ? entry.written : QString();
}

void SaveAsMp4Dialog::revealSelected()
{
    const QString path = selectedCopy();
    // setReveal() may have stored an empty function, and calling one would throw.
    if (!path.isEmpty() && m_reveal)
        m_reveal(path);
}

} // namespace tavimo
