#include "WebAddress.h"

#include "../settings/TempDir.h"
#include "QtPrinting.h"
#include "WebSite.h"

#include <QFile>
#include <QThread>

using namespace tavimo;

namespace {

// A stand-in for the browser opener that records the arguments it gets, one per line after their count.
class WebAddressTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_record = path(QStringLiteral("arguments"));
        m_opener = path(QStringLiteral("opener"));
        QFile script(m_opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        const QByteArray record = m_record.toUtf8();
        // The record is written under another name and then renamed, so once it exists it is
        // complete.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record + ".tmp'\nmv '" + record +
                     ".tmp' '" + record + "'\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(script.permissions() | QFile::ExeOwner));
    }

    // The arguments of the opener's run, once it has finished writing them.
    QByteArray recorded() const
    {
        // Waits up to 500 times 20 ms, ten seconds in all. After that the result is empty, which
        // matches no expected record.
        for (int i = 0; i < 500 && !QFile::exists(m_record); ++i)
            QThread::msleep(20);
        QFile f(m_record);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString m_record;
    QString m_opener;
};

TEST_F(WebAddressTest, OpenerGetsTheCompletedAddressAsOneArgument)
{
    // This file would appear if a shell ran the touch commands in the first two addresses.
    const QString pwned = path(QStringLiteral("pwned"));
    struct Case
    {
        QString address;
        QString opened;
    };
    const Case cases[] = {
        {QStringLiteral("www.x.example/a b;touch ") + pwned,
         QStringLiteral("http://www.x.example/a b;touch ") + pwned},
        {QStringLiteral("$(touch ") + pwned + u')', QStringLiteral("http://$(touch ") + pwned + u')'},
        {QStringLiteral("$(id)"), QStringLiteral("http://$(id)")},
        {QStringLiteral("`id` 'q' \"r\" | x > y"), QStringLiteral("http://`id` 'q' \"r\" | x > y")},
        {QStringLiteral("https://x.example/?q=1&r=2"), QStringLiteral("https://x.example/?q=1&r=2")},
        {QStringLiteral("ftp://x"), QStringLiteral("ftp://x")},
        {QStringLiteral("www.tavimo.example"), QStringLiteral("http://www.tavimo.example")},
        {QStringLiteral("http://www.tavimo.example/make-translation.htm"),
         QStringLiteral("http://www.tavimo.example/make-translation.htm")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        // Without this, recorded() would at once return the record of the case before.
        QFile::remove(m_record);
        ASSERT_TRUE(openWebAddressWith(m_opener, c.address));
        EXPECT_EQ(recorded(), "1\n" + c.opened.toUtf8() + '\n');
        EXPECT_EQ(completeWebAddress(c.address), c.opened);
    }
    EXPECT_FALSE(QFile::exists(pwned));
}

TEST_F(WebAddressTest, NothingStartsForOptionsOrMissingOpener)
{
    // The leading dashes decide here, although the text contains "://".
    EXPECT_FALSE(openWebAddressWith(m_opener, QStringLiteral("--manual://x")));
    EXPECT_FALSE(openWebAddressWith(path(QStringLiteral("no-such-opener")), QStringLiteral("www.x.example")));
    EXPECT_FALSE(openWebAddressWith(QString(), QStringLiteral("www.x.example")));
}

TEST(ProductWebSite, IsTheBuildSettingWithPages)
{
    EXPECT_EQ(productWebSite(), QStringLiteral(TAVIMO_EXPECTED_WEBSITE));
    // The expected page address is the site with the page name put straight after it, so the slash
    // has to be there.
    EXPECT_TRUE(productWebSite().endsWith(u'/'));
    EXPECT_EQ(productPage(QStringLiteral("make-translation.htm")),
              QStringLiteral(TAVIMO_EXPECTED_WEBSITE "make-translation.htm"));
}

} // namespace
