/*
 * Runs one command and turns its result into an exit code. Commands on a configuration file
 * decipher it into a Configuration, read or change that image and, after a change, write the whole
 * image back enciphered; the LHA commands only turn standard input into output. Results go to the
 * output device and failures to the error device, so the output can be piped.
 */
#include "ConfigTool.h"

#include "ConfigCipher.h"
#include "ConfigCodec.h"
#include "Configuration.h"
#include "LhaMember.h"

#include <QFile>
#include <QFileInfo>

namespace tavimo {

namespace {

constexpr char Usage[] =
    "Usage: tavimo-config COMMAND ...\n"
    "Reads and writes the enciphered configuration file of Tavimo Free FLV Player.\n"
    "\n"
    "  show FILE                         print the configuration as INI text\n"
    "  get FILE SECTION KEY [DEFAULT]    print one value\n"
    "  set FILE SECTION KEY VALUE        change one value and write the file back\n"
    "  write FILE                        write INI text read from standard input to FILE\n"
    "  lha-pack                          pack standard input into one LHA member\n"
    "  lha-unpack                        expand the LHA member on standard input\n"
    "  -V, --version                     print the version and the licence\n";

// Holds references only, so the devices and the password must outlive the object; runConfigTool()
// uses a temporary for a single run().
class Tool final
{
public:
    Tool(QIODevice& in, QIODevice& out, QIODevice& err, const QByteArray& password)
        : m_in(in)
        , m_out(out)
        , m_err(err)
        , m_password(password)
    {
    }

    int run(const QByteArrayList& args)
    {
        if (args.isEmpty())
            return usage();
        const QByteArray& command = args.first();
        // Counts the arguments after the command, so a match on n also proves that args[1] to
        // args[n] exist. "get FILE S K" has n = 3 and an empty fallback; a known command with a
        // wrong count falls through to usage() and exit code 2.
        const qsizetype n = args.size() - 1;
        if (command == "--help" || command == "-h" || command == "help") {
            m_out.write(Usage);
            return 0;
        }
        if (command == "show" && n == 1)
            return show(fileArg(args[1]));
        if (command == "get" && (n == 3 || n == 4))
            return get(fileArg(args[1]), args[2], args[3], n == 4 ? args[4] : QByteArray());
        if (command == "set" && n == 4)
            return set(fileArg(args[1]), args[2], args[3], args[4]);
        if (command == "write" && n == 1)
            return write(fileArg(args[1]));
        if (command == "lha-pack" && n == 0)
            return lhaPack();
        if (command == "lha-unpack" && n == 0)
            return lhaUnpack();
        return usage();
    }

private:
    static QString fileArg(const QByteArray& arg) { return QFile::decodeName(arg); }

    int usage()
    {
        m_err.write(Usage);
        return 2;
    }

    // Returns the exit code so that a command can end with "return fail(...)"; load() drops it,
    // and its callers return 1 without a second message.
    int fail(const QString& message)
    {
        m_err.write("tavimo-config: " + message.toLocal8Bit() + '\n');
        return 1;
    }

    // Loads FILE into `config`; a missing file is an error unless `missingIsEmpty`.
    bool load(const QString& file, Configuration& config, bool missingIsEmpty)
    {
        if (!QFileInfo::exists(file)) {
            if (missingIsEmpty)
                return true;
            fail(QStringLiteral("cannot read %1: no such file").arg(file));
            return false;
        }
        CodecOutcome outcome;
        const QByteArray text = LoadConfigFile(file, m_password, cipher::CipherTypeBlowfish, outcome);
        if (!outcome.ok) {
            fail(QStringLiteral("cannot read %1: %2 (wrong password, damaged, or not a configuration file)")
                     .arg(file, outcome.errorText));
            return false;
        }
        config.fromText(text);
        return true;
    }

    int save(const QString& file, const Configuration& config)
    {
        const CodecOutcome outcome =
            SaveConfigFile(false, file, config.toText(), m_password, cipher::CipherTypeBlowfish);
        if (!outcome.ok)
            return fail(QStringLiteral("cannot write %1: %2").arg(file, outcome.errorText));
        return 0;
    }

    int show(const QString& file)
    {
        Configuration config;
        if (!load(file, config, false))
            return 1;
        m_out.write(config.toText());
        return 0;
    }

    // An absent section or key is not an error: the fallback, or an empty line without DEFAULT, is
    // printed and the exit code is 0.
    int get(const QString& file, const QByteArray& section, const QByteArray& key, const QByteArray& fallback)
    {
        Configuration config;
        if (!load(file, config, false))
            return 1;
        m_out.write(config.readString(section, key, fallback) + '\n');
        return 0;
    }

    int set(const QString& file, const QByteArray& section, const QByteArray& key, const QByteArray& value)
    {
        // A line break would split the entry at the next fromText(), and "=" in the key would move
        // the separator: key "a=b" with value "c" is stored as "a=b=c" and reads back as key "a".
        // The value may contain "=", because only the first one separates.
        if (section.contains('\n') || section.contains('\r') || key.contains('=') || key.contains('\n')
            || key.contains('\r') || value.contains('\n') || value.contains('\r'))
            return fail(QStringLiteral("section, key and value must be single lines, and the key must not "
                                       "contain \"=\""));
        if (Configuration::trimmed(section).isEmpty() || Configuration::trimmed(key).isEmpty())
            return fail(QStringLiteral("section and key must not be empty"));
        Configuration config;
        // A missing file counts as empty, so this command can create it; a file that exists but
        // fails to load stops here, before save() could replace it.
        if (!load(file, config, true))
            return 1;
        config.writeString(Configuration::trimmed(section), Configuration::trimmed(key), Configuration::trimmed(value));
        return save(file, config);
    }

    // Does not load the existing file, so none of its settings carry over. Passing the input
    // through fromText() and toText() drops comments and any lines before the first section.
    int write(const QString& file)
    {
        Configuration config;
        config.fromText(m_in.readAll());
        return save(file, config);
    }

    int lhaPack()
    {
        m_out.write(lha::packMember(m_in.readAll()));
        return 0;
    }

    // The result is written only after unpackMember() reports success, so failing input puts
    // nothing on the output device.
    int lhaUnpack()
    {
        QByteArray data;
        QString error;
        if (!lha::unpackMember(m_in.readAll(), data, error))
            return fail(QStringLiteral("cannot expand the LHA data: %1").arg(error));
        m_out.write(data);
        return 0;
    }

    QIODevice& m_in;
    QIODevice& m_out;
    QIODevice& m_err;
    const QByteArray& m_password;
};

} // namespace

int runConfigTool(const QByteArrayList& args, QIODevice& in, QIODevice& out, QIODevice& err,
                  const QByteArray& password)
{
    return Tool(in, out, err, password).run(args);
}

} // namespace tavimo
