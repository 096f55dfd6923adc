/*
 * Offers a sorted list of language names, can preselect one and hands back the name selected at
 * the end. setLanguages has to run before selectLanguage, which searches only the items already in
 * the list. Showing the dialog centres it on its screen and brings it to the front.
 */
#include "FormSelectLanguage.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tavimo {

TFormSelectLanguage::TFormSelectLanguage(QWidget* parent)
    : QDialog(parent)
    , m_list(new QListWidget(this))
    , m_ok(new QPushButton(QStringLiteral("OK"), this))
{
    setObjectName(QStringLiteral("FormSelectLanguage"));
    setWindowTitle(QStringLiteral("Select Your Language"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_list->setObjectName(QStringLiteral("spSkinListBoxlanguages"));
    m_list->setSortingEnabled(true);
    m_ok->setObjectName(QStringLiteral("spSkinButtonOK"));
    m_ok->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_ok, 0, Qt::AlignHCenter);
    resize(288, 220);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

void TFormSelectLanguage::setLanguages(const QStringList& names)
{
    m_list->addItems(names);
}

void TFormSelectLanguage::selectLanguage(const QString& name)
{
    // MatchFixedString alone ignores case; with the second flag "german" does not find "German". A
    // miss leaves the selection as it was.
    const auto items = m_list->findItems(name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (!items.isEmpty())
        m_list->setCurrentItem(items.first());
}

QString TFormSelectLanguage::selectedLanguage() const
{
    const auto selected = m_list->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

void TFormSelectLanguage::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // rect() starts at (0, 0), so its centre is the offset from the window's corner to its middle.
    if (const QScreen* s = screen())
        move(s->geometry().center() - rect().center());
    raise();
    activateWindow();
}

} // namespace tavimo
