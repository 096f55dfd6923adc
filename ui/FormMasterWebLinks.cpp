// The main window's web links: the product site's pages and the two download pages, which open
// after the current event with the program minimised.
#include "FormMaster.h"
#include "WebSite.h"

#include <QAction>
#include <QTimer>

namespace tavimo {

// The product pages open straight from their actions; the two downloads only store an address and
// start the timer, whose handler does the rest.
void FormMaster::connectWebLinks()
{
    const std::pair<QAction*, const char*> pages[] = {
        {m_act.ActionHelp, "tavimo-features.htm"},
        {m_act.ActionWishList, "tavimo-wish-list.htm"},
        {m_act.ActionNewsletterSubscription, "newsletter-subscription.htm"},
        {m_act.ActionContact, "contact.htm"},
        {m_act.ActionFLVConverter, "flv-converter.htm"},
        {m_act.ActionFLVDownload, "download-flv.htm"},
        {m_act.ActionFLVEncoder, "flv-encoder.htm"},
        {m_act.ActionFLVLinks, "flv-links.htm"},
    };
    for (const auto& [action, page] : pages) {
        const QString address = productPage(QLatin1String(page));
        connect(action, &QAction::triggered, this, [this, address] { m_context.openWebAddress(address); });
    }
    const std::pair<const char*, QString> downloads[] = {
        {"MenuItemVideoTools", videoToolsAddress()},
        {"MenuItemVideoEditor", videoEditorAddress()},
    };
    for (const auto& [name, address] : downloads) {
        connect(m_menuItems.value(QLatin1String(name)), &QAction::triggered, this, [this, address] {
            // One shared field: picking the other entry before the timeout replaces the address
            // and restarts the timer, so only the last choice opens.
            URLToOpen = address;
            m_timer.TimerOpenURLAndMinimize->start();
        });
    }
    connect(m_timer.TimerOpenURLAndMinimize, &QTimer::timeout, this,
            &FormMaster::TimerOpenURLAndMinimizeTimer);
}

void FormMaster::TimerOpenURLAndMinimizeTimer()
{
    // Stopped first, so that even a repeating timer opens the address only once per choice.
    m_timer.TimerOpenURLAndMinimize->stop();
    // Minimised first, so the main window is out of the way when the page comes up.
    showMinimized();
    m_context.openWebAddress(URLToOpen);
}

} // namespace tavimo
