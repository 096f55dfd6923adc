#pragma once
// Web requests (HTTP and HTTPS GET) without linking the toolkit's network library. That library
// and the ones under it (Kerberos, the proxy resolver) took more of the program's start than any
// other part the window does not need; they now come in a module, tavimo-web.so, loaded on the
// first request. The classes here are all the module and the program share: plain virtual
// functions and callbacks, no signals, so the module needs nothing of the program.

#include <functional>
#include <memory>
#include <QByteArray>
#include <QString>
#include <QUrl>

namespace tavimo {

struct WebRequest
{
    QUrl url;
    QByteArray range;          // the Range header's value ("bytes=0-8191"); empty for none
    int transferTimeoutMs = 0; // how long the transfer may receive nothing; 0: no limit
    int maxRedirects = 50;     // followed only where they are no less safe (never https to http)
    bool bypassCache = false;  // always from the network, and no cookies either way
    qint64 readBufferSize = 0; // bytes held for reading before the transfer waits; 0: no limit
};

// Why a transfer failed, as far as the program tells failures apart.
enum class WebError
{
    None,
    ConnectionRefused,
    HostNotFound,
    Timeout, // nothing received for the transfer timeout
    RemoteHostClosed,
    Other, // errorString() says what
};

// One transfer. It lives on the thread that started it, and its callbacks run there, from that
// thread's event loop. Deleting it stops the transfer; a callback may delete it.
class WebReply
{
public:
    virtual ~WebReply() = default;

    virtual int status() const = 0; // the HTTP status; 0 until the header came
    virtual QString reasonPhrase() const = 0;
    virtual QByteArray rawHeader(const QByteArray& name) const = 0;
    virtual qint64 contentLength() const = 0; // -1 when not known
    virtual qint64 bytesAvailable() const = 0;
    virtual QByteArray read(qint64 maxSize) = 0;
    virtual QByteArray readAll() = 0;
    virtual bool isFinished() const = 0;
    virtual WebError error() const = 0;
    virtual QString errorString() const = 0;

    std::function<void()> onHeader;    // the status and headers came
    std::function<void()> onReadyRead; // body bytes can be read
    std::function<void()> onFinished;  // the transfer ended, whichever way
};

// Starts transfers; one per thread, used on the thread that created it.
class WebAccess
{
public:
    virtual ~WebAccess() = default;
    virtual std::unique_ptr<WebReply> get(const WebRequest& request) = 0;
};

// A new WebAccess, loading the module on the first call; null (with the reason in
// webAccessUnavailableReason()) when it cannot be loaded. Thread-safe.
std::unique_ptr<WebAccess> createWebAccess();
QString webAccessUnavailableReason();

// The module's name, and the one function it exports: it returns a new WebAccess.
inline constexpr char WebAccessModuleName[] = "tavimo-web.so";
inline constexpr char WebAccessModuleFactory[] = "tavimo_create_web_access";
using WebAccessFactory = WebAccess* (*)();

} // namespace tavimo
